// How the transport bar shows the playhead, and the beat arithmetic the keyboard steps by.

const DEFAULT_SAMPLE_RATE = 44100;
const DEFAULT_BEATS_PER_BAR = 4;

/** Frames in one beat; a tempo of 0 or less counts one beat per second. */
export function framesPerBeat(sampleRate: number, bpm: number): number {
  const rate = sampleRate > 0 ? sampleRate : DEFAULT_SAMPLE_RATE;
  return bpm > 0 ? (rate * 60) / bpm : rate;
}

/** Beats (fractional) from the start. Whole frame counts on a beat give a whole number. */
function beatsAt(frames: number, sampleRate: number, bpm: number): number {
  const rate = sampleRate > 0 ? sampleRate : DEFAULT_SAMPLE_RATE;
  const at = Math.max(0, frames);
  // One division of exact integers, so a frame on a beat never lands a hair before it.
  return bpm > 0 ? (at * bpm) / (rate * 60) : at / rate;
}

/** "{bar}.{beat}", both counted from 1. */
export function barBeatText(frames: number, sampleRate: number, bpm: number, beatsPerBar: number): string {
  const perBar = beatsPerBar >= 1 ? Math.floor(beatsPerBar) : DEFAULT_BEATS_PER_BAR;
  const beats = beatsAt(frames, sampleRate, bpm);
  return `${Math.floor(beats / perBar) + 1}.${Math.floor(beats % perBar) + 1}`;
}

/** Minutes, seconds and tenths ("m:ss.s"), cut rather than rounded so the clock never runs ahead. */
export function clockText(frames: number, sampleRate: number): string {
  const rate = sampleRate > 0 ? sampleRate : DEFAULT_SAMPLE_RATE;
  const tenths = Math.floor((Math.max(0, frames) * 10) / rate);
  const minutes = Math.floor(tenths / 600);
  const secondTenths = tenths % 600;
  return `${minutes}:${String(Math.floor(secondTenths / 10)).padStart(2, '0')}.${secondTenths % 10}`;
}

/** The playhead one beat back (-1) or forward (1), in whole frames and never before 0. */
export function stepOneBeat(frames: number, sampleRate: number, bpm: number, direction: -1 | 1): number {
  return Math.max(0, Math.round(frames + direction * framesPerBeat(sampleRate, bpm)));
}
