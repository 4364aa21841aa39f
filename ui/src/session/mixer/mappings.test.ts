import { describe, expect, it } from 'vitest';
import type { Meters } from '../store/meters';
import {
  clampMixerHeight,
  faderToGain,
  gainLabel,
  gainToFader,
  gainToMasterFader,
  isMixedDevices,
  keyStep,
  levelDrag,
  masterFaderToGain,
  masterMeter,
  panDrag,
  panFromEngine,
  panLabel,
  panToEngine,
  trimDrag,
  trimLabel,
} from './mappings';

describe('faders', () => {
  it.each([
    // position, track gain, master gain
    [0, 0, 0],
    [50, 0.5, 0.25],
    [100, 2, 1],
    [150, 2, 1],
    [-10, 0, 0],
  ])('position %d is track gain %d and master gain %d', (position, track, master) => {
    expect(faderToGain(position)).toBeCloseTo(track, 10);
    expect(masterFaderToGain(position)).toBeCloseTo(master, 10);
  });

  it.each([
    ['unity', 1, 70.711, 100],
    ['the master default', 0.707, 59.456, 84.083],
    ['silence', 0, 0, 0],
    ['beyond the range', 3, 100, 100],
  ])('%s (gain %d) sits at track %d and master %d', (_case, gain, track, master) => {
    expect(gainToFader(gain)).toBeCloseTo(track, 3);
    expect(gainToMasterFader(gain)).toBeCloseTo(master, 3);
  });

  it.each([12.5, 33, 70, 99.9])('a track position survives the way there and back (%d)', (position) => {
    expect(gainToFader(faderToGain(position))).toBeCloseTo(position, 9);
  });

  it.each([
    [1, '+0.0'],
    [2, '+6.0'],
    [0.5, '-6.0'],
    [0.9999, '+0.0'],
    [0.001, '-∞'],
    [0.0011, '-59.2'],
    [0.0005, '-∞'],
    [0, '-∞'],
  ])('gain %d reads %s', (gain, label) => {
    expect(gainLabel(gain)).toBe(label);
  });
});

describe('pan', () => {
  it.each([
    [0, 'C', 0],
    [0.4, 'C', 0.004],
    [-40, 'L40', -0.4],
    [100, 'R100', 1],
    [7.6, 'R8', 0.076],
    [-150, 'L100', -1],
  ])('%d reads %s and goes to the engine as %d', (value, label, engine) => {
    expect(panLabel(value)).toBe(label);
    expect(panToEngine(value)).toBeCloseTo(engine, 10);
  });

  it.each([
    [-0.25, -25],
    [1, 100],
    [2, 100],
  ])('the engine pan %d shows as %d', (pan, value) => {
    expect(panFromEngine(pan)).toBe(value);
  });
});

describe('trim labels', () => {
  it.each([
    [0, '0dB'],
    [0.3, '0dB'],
    [3.6, '+4dB'],
    [-2, '-2dB'],
    [12, '+12dB'],
  ])('%d dB reads %s', (db, label) => {
    expect(trimLabel(db)).toBe(label);
  });
});

describe('drags (pixels up since the drag began)', () => {
  it.each([
    ['trim', trimDrag, 0, 1, 0.2],
    ['trim', trimDrag, 0, 10, 1.5],
    ['trim', trimDrag, 2, -3, 1.6],
    ['trim up to +12', trimDrag, 10, 100, 12],
    ['trim down to -6', trimDrag, 0, -100, -6],
    ['pan', panDrag, 0, 10, 15],
    ['pan', panDrag, 0, -3, -4.5],
    ['pan to the left end', panDrag, -90, -20, -100],
    ['level', levelDrag, 0.75, 10, 0.8],
    ['level', levelDrag, 0.5, -1, 0.495],
    ['level up to 1', levelDrag, 0.9, 100, 1],
    ['level down to 0', levelDrag, 0.1, -100, 0],
  ])('%s from %d by %d px is %d', (_control, drag, start, pixels, expected) => {
    expect(drag(start, pixels)).toBeCloseTo(expected, 10);
  });
});

describe('keys', () => {
  const fader = { min: 0, max: 100, step: 1 };
  const trim = { min: -6, max: 12, step: 0.1 };
  const level = { min: 0, max: 1, step: 0.01 };

  it.each([
    ['ArrowUp', fader, 70.5, 71.5],
    ['ArrowDown', fader, 0.5, 0],
    ['PageUp', fader, 95, 100],
    ['PageDown', fader, 50, 40],
    ['ArrowUp', trim, 0.2, 0.3],
    ['ArrowLeft', trim, -5.95, -6],
    ['PageUp', trim, 1, 2],
    ['ArrowUp', level, 0.75, 0.76],
    ['PageDown', level, 0.75, 0.65],
    ['Home', level, 0.75, 0],
    ['End', trim, 0, 12],
  ])('%s moves %o from %d to %d', (key, steps, from, to) => {
    expect(keyStep(key, from, steps)).toBeCloseTo(to, 10);
  });

  it.each(['Enter', 'a', ' '])('%j moves nothing', (key) => {
    expect(keyStep(key, 5, fader)).toBeNull();
  });
});

describe('the master meter', () => {
  const meter = (peakL: number, peakR: number) => ({ peakL, peakR, hold: Math.max(peakL, peakR), holdAt: 0 });

  it.each<[string, Meters, number, { left: number; right: number }]>([
    ['no tracks', {}, 1, { left: 0, right: 0 }],
    ['the loudest track per side', { a: meter(0.4, 0.1), b: meter(0.2, 0.6) }, 1, { left: 0.4, right: 0.6 }],
    ['through the master gain', { a: meter(0.8, 0.5) }, 0.5, { left: 0.4, right: 0.25 }],
    ['at most 1', { a: meter(0.9, 1.4) }, 1, { left: 0.9, right: 1 }],
    ['silent at gain 0', { a: meter(0.9, 0.9) }, 0, { left: 0, right: 0 }],
  ])('%s', (_case, meters, gain, expected) => {
    const shown = masterMeter(meters, gain);
    expect(shown.left).toBeCloseTo(expected.left, 10);
    expect(shown.right).toBeCloseTo(expected.right, 10);
  });
});

describe('mixed devices', () => {
  it.each<[string | null, string | null, boolean]>([
    ['MacBook Pro Microphone', 'MacBook Pro Speakers', false],
    ['Scarlett 2i2 Input', 'Scarlett 2i2 Output', false],
    ['USB MIC', 'usb speaker', false],
    ['Studio Inputs', 'STUDIO outputs', false],
    ['  Scarlett 2i2  ', 'scarlett 2i2', false],
    ['Scarlett 2i2 Input', 'MacBook Pro Speakers', true],
    ['Microsoft Input', 'rosoft Output', true],
    ['Scarlett 2i2', null, false],
    [null, 'MacBook Pro Speakers', false],
    [null, null, false],
  ])('%j with %j: %s', (input, output, mixed) => {
    expect(isMixedDevices(input, output)).toBe(mixed);
  });
});

describe('the drawer height', () => {
  it.each([
    [100, 150],
    [150, 150],
    [320.4, 320],
    [500, 500],
    [900, 500],
  ])('%d px is kept as %d', (height, kept) => {
    expect(clampMixerHeight(height)).toBe(kept);
  });
});
