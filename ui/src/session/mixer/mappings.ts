// The mixer's numbers: slider positions and the gains, pans and levels they stand for, the
// labels shown beside them, and how far a drag or a key moves each control.

import { MAX_TRIM_DB, MIN_TRIM_DB } from '../components/trackInput';
import type { Meters } from '../store/meters';

export { MAX_TRIM_DB, MIN_TRIM_DB, trimLabel } from '../components/trackInput';

export const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

/** Rounds away the noise that repeated float steps leave behind. */
const tidy = (value: number, decimals: number): number => {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
};

// ---- faders

export const FADER_MAX = 100;
export const UNITY_GAIN = 1;
export const MASTER_DEFAULT_GAIN = 0.707;

/** A track fader's position 0..100 as linear gain 0..2; the square gives finer control near silence. */
export const faderToGain = (position: number): number => (clamp(position, 0, FADER_MAX) / FADER_MAX) ** 2 * 2;

export const gainToFader = (gain: number): number => Math.sqrt(clamp(gain, 0, 2) / 2) * FADER_MAX;

/** The master fader's position 0..100 as gain 0..1. */
export const masterFaderToGain = (position: number): number => (clamp(position, 0, FADER_MAX) / FADER_MAX) ** 2;

export const gainToMasterFader = (gain: number): number => Math.sqrt(clamp(gain, 0, 1)) * FADER_MAX;

/** Below this a fader reads as silent. */
export const SILENT_DB = -60;

/** The gain in dB with one decimal ("+0.0", "-6.0"), or "-∞" at or below −60 dB. */
export function gainLabel(gain: number): string {
  if (!(gain > 0)) return '-∞';
  const db = 20 * Math.log10(gain);
  if (db <= SILENT_DB) return '-∞';
  const shown = tidy(db, 1);
  // Rounding may leave −0, which must read as "+0.0".
  return `${shown >= 0 ? '+' : '-'}${Math.abs(shown).toFixed(1)}`;
}

// ---- pan

export const PAN_LIMIT = 100;

/** "C" in the middle, else the side and how far: "L40", "R100". */
export function panLabel(value: number): string {
  const shown = Math.round(clamp(value, -PAN_LIMIT, PAN_LIMIT));
  if (shown === 0) return 'C';
  return shown < 0 ? `L${-shown}` : `R${shown}`;
}

/** The knob's −100..100 as the engine's −1..1. */
export const panToEngine = (value: number): number => clamp(value, -PAN_LIMIT, PAN_LIMIT) / PAN_LIMIT;

export const panFromEngine = (pan: number): number => tidy(clamp(pan, -1, 1) * PAN_LIMIT, 1);

// ---- levels 0..1 (click and talkback)

export const LEVEL_DEFAULT = 0.75;

export const levelLabel = (level: number): string => `${Math.round(clamp(level, 0, 1) * 100)}%`;

// ---- drags: `pixelsUp` is how far the pointer moved up since the drag began

export const TRIM_DB_PER_PIXEL = 0.15;
export const PAN_PER_PIXEL = 1.5;
export const LEVEL_PER_PIXEL = 0.005;

/** The trim after a drag, rounded to 0.1 dB. */
export const trimDrag = (startDb: number, pixelsUp: number): number =>
  clamp(tidy(startDb + pixelsUp * TRIM_DB_PER_PIXEL, 1), MIN_TRIM_DB, MAX_TRIM_DB);

export const panDrag = (start: number, pixelsUp: number): number =>
  clamp(tidy(start + pixelsUp * PAN_PER_PIXEL, 1), -PAN_LIMIT, PAN_LIMIT);

/** A fader travels its 100 steps over its own height (`travel`, px). */
export const faderDrag = (start: number, pixelsUp: number, travel: number): number =>
  clamp(start + (pixelsUp * FADER_MAX) / Math.max(1, travel), 0, FADER_MAX);

export const levelDrag = (start: number, pixelsUp: number): number => clamp(tidy(start + pixelsUp * LEVEL_PER_PIXEL, 3), 0, 1);

// ---- keys

export interface KeySteps {
  min: number;
  max: number;
  step: number;
}

/** Where a key moves a slider: arrows one step, PageUp/PageDown ten, Home/End the ends; null for other keys. */
export function keyStep(key: string, value: number, { min, max, step }: KeySteps): number | null {
  const by = (steps: number): number => clamp(tidy(value + steps * step, 4), min, max);
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return by(1);
    case 'ArrowDown':
    case 'ArrowLeft':
      return by(-1);
    case 'PageUp':
      return by(10);
    case 'PageDown':
      return by(-10);
    case 'Home':
      return min;
    case 'End':
      return max;
    default:
      return null;
  }
}

// ---- meters

export interface StereoLevel {
  left: number;
  right: number;
}

/** The master meter: each side the loudest track's peak through the master gain, at most 1. */
export function masterMeter(meters: Meters, masterGain: number): StereoLevel {
  let left = 0;
  let right = 0;
  for (const meter of Object.values(meters)) {
    left = Math.max(left, meter.peakL);
    right = Math.max(right, meter.peakR);
  }
  const gain = Math.max(0, masterGain);
  return { left: Math.min(1, left * gain), right: Math.min(1, right * gain) };
}

// ---- drawer

export const MIXER_MIN_HEIGHT = 150;
export const MIXER_MAX_HEIGHT = 500;

export const clampMixerHeight = (height: number): number => clamp(Math.round(height), MIXER_MIN_HEIGHT, MIXER_MAX_HEIGHT);

// ---- devices

// The words that tell an interface's inputs from its outputs, with the spaces around them.
const DIRECTION_WORDS = /\s*\b(?:microphone|speaker|input|output|mic)s?\b\s*/gi;

/** A device name without the words naming its direction, for comparing input and output. */
export const interfaceName = (deviceName: string): string => deviceName.replace(DIRECTION_WORDS, '').trim().toLowerCase();

/**
 * True when a chosen input and a chosen output seem to be different interfaces, whose clocks
 * drift apart during a recording. The system defaults are not compared.
 */
export function isMixedDevices(input: string | null, output: string | null): boolean {
  if (input === null || output === null || input === '' || output === '') return false;
  return interfaceName(input) !== interfaceName(output);
}
