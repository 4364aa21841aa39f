import { describe, expect, it } from 'vitest';
import {
  followPlayhead,
  frameToPixel,
  framesPerBar,
  framesPerBeat,
  gridTicks,
  pixelToFrame,
  regionEdgeAt,
  rulerHit,
  scrollRange,
  snapToGrid,
  zoomRange,
  type RulerRegions,
} from './geometry';

describe('frames and pixels', () => {
  it.each([
    // view start, view end, width, frame, pixel
    [0, 80_000, 800, 0, 0],
    [0, 80_000, 800, 40_000, 400],
    [10_000, 90_000, 800, 50_000, 400],
    [0, 1_000, 1000, 250, 250],
    [0, 1_600_000, 400, 1_200_000, 300],
    [44_100, 88_200, 441, 66_150, 220.5],
  ])('view %i..%i over %i px: frame %i is pixel %d', (start, end, width, frame, pixel) => {
    expect(frameToPixel(frame, { start, end }, width)).toBeCloseTo(pixel, 9);
    expect(pixelToFrame(pixel, { start, end }, width)).toBeCloseTo(frame, 6);
  });

  it('a zero width counts as one pixel', () => {
    expect(pixelToFrame(1, { start: 0, end: 500 }, 0)).toBe(500);
  });
});

describe('the beat grid', () => {
  it.each([
    // sample rate, bpm, numerator, frames per beat, frames per bar
    [44_100, 120, 4, 22_050, 88_200],
    [48_000, 90, 3, 32_000, 96_000],
    [44_100, 0, 4, 44_100, 176_400],
    [0, 60, 0, 44_100, 176_400],
    [96_000, 140, 7, 96_000 * 60 / 140, 7 * 96_000 * 60 / 140],
  ])('%i Hz at %i bpm in %i: beat %d, bar %d', (rate, bpm, numerator, beat, bar) => {
    expect(framesPerBeat(rate, bpm)).toBeCloseTo(beat, 6);
    expect(framesPerBar(rate, bpm, numerator)).toBeCloseTo(bar, 6);
  });

  it.each([
    // frame, snapping, result
    [11_024, true, 0],
    [11_025, true, 22_050],
    [33_000, true, 22_050],
    [-500, true, 0],
    [100_000, true, 110_250],
    [99_000, true, 88_200],
    [12_345.6, false, 12_346],
    [-3, false, 0],
  ])('frame %d with snapping %s lands on %i', (frame, enabled, expected) => {
    expect(snapToGrid(frame, 44_100, 120, enabled)).toBe(expected);
  });
});

describe('zoom', () => {
  it.each([
    // start, end, factor, anchor pixel, playhead, new start, new end
    // Anchored at the pointer: the frame under it stays under it.
    [0, 80_000, 0.5, 400, 0, 20_000, 60_000],
    [100_000, 180_000, 2, 200, 0, 80_000, 240_000],
    // Zooming out near the start never goes before 0.
    [10_000, 90_000, 2, 400, 0, 0, 160_000],
    // No pointer: the playhead is the anchor, clamped into the view.
    [0, 80_000, 0.5, undefined, 20_000, 10_000, 50_000],
    [100_000, 180_000, 0.5, undefined, 500_000, 140_000, 180_000],
    // Never narrower than 1000 frames.
    [0, 2_000, 0.1, 400, 0, 500, 1_500],
    [5_000, 5_800, 0.87, 0, 0, 5_000, 6_000],
  ])('%i..%i ×%d at %s (playhead %i) → %i..%i', (start, end, factor, anchor, playhead, nextStart, nextEnd) => {
    const next = zoomRange({ start, end }, factor, anchor, playhead, 800);
    expect(next.start).toBeCloseTo(nextStart, 6);
    expect(next.end).toBeCloseTo(nextEnd, 6);
  });

  it.each([
    // start, end, pixels, new start
    [0, 80_000, 100, 10_000],
    [50_000, 130_000, -100, 40_000],
    [5_000, 85_000, -100, 0],
  ])('scrolling %i..%i by %i px starts at %i and keeps the width', (start, end, pixels, nextStart) => {
    expect(scrollRange({ start, end }, pixels, 800)).toEqual({ start: nextStart, end: nextStart + (end - start) });
  });
});

describe('following the playhead', () => {
  it.each([
    // start, end, playhead, expected view or null
    [0, 100_000, 50_000, null],
    [0, 100_000, 80_000, null],
    [0, 100_000, 80_001, { start: 60_001, end: 160_001 }],
    [200_000, 300_000, 150_000, { start: 130_000, end: 230_000 }],
    [200_000, 300_000, 10_000, { start: 0, end: 100_000 }],
    [0, 100_000, 400_000, { start: 380_000, end: 480_000 }],
  ])('view %i..%i, playhead %i → %o', (start, end, playhead, expected) => {
    expect(followPlayhead({ start, end }, playhead)).toEqual(expected);
  });
});

describe('what the ruler takes hold of', () => {
  // 100 frames per pixel: the loop spans 100..300 px, the punch 500..600 px.
  const view = { start: 0, end: 80_000 };
  const both: RulerRegions = { loop: { start: 10_000, end: 30_000 }, punch: { start: 50_000, end: 60_000 } };
  const overlapping: RulerRegions = { loop: { start: 10_000, end: 60_000 }, punch: { start: 20_000, end: 40_000 } };

  it.each([
    ['both', both, 100, { kind: 'loop', part: 'start' }],
    ['both', both, 92, { kind: 'loop', part: 'start' }],
    ['both', both, 91, { kind: 'playhead' }],
    ['both', both, 307, { kind: 'loop', part: 'end' }],
    ['both', both, 200, { kind: 'loop', part: 'inside' }],
    ['both', both, 495, { kind: 'punch', part: 'start' }],
    ['both', both, 560, { kind: 'punch', part: 'inside' }],
    ['both', both, 700, { kind: 'playhead' }],
    ['overlapping', overlapping, 300, { kind: 'punch', part: 'inside' }],
    ['overlapping', overlapping, 150, { kind: 'loop', part: 'inside' }],
    ['overlapping', overlapping, 404, { kind: 'punch', part: 'end' }],
    ['none', { loop: null, punch: null }, 100, { kind: 'playhead' }],
    ['an empty loop', { loop: { start: 10_000, end: 10_000 }, punch: null }, 100, { kind: 'playhead' }],
  ])('with %s regions, pixel %i → %o', (_label, regions, pixel, expected) => {
    expect(rulerHit(pixel, regions, view, 800)).toEqual(expected);
  });
});

describe('grid ticks', () => {
  it('marks bars with their numbers and beats between them', () => {
    // 120 bpm at 44.1 kHz: a beat every 22 050 frames, 80 px apart.
    const ticks = gridTicks({ start: 0, end: 200_000 }, 725.6, 44_100, 120, 4);
    expect(ticks.map((t) => t.frame)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => n * 22_050));
    expect(ticks.map((t) => t.bar)).toEqual([1, null, null, null, 2, null, null, null, 3, null]);
    expect(ticks[4]?.x).toBeCloseTo((88_200 * 725.6) / 200_000, 9);
  });

  it('starts at the first beat inside a view that begins mid-bar', () => {
    const ticks = gridTicks({ start: 30_000, end: 100_000 }, 700, 44_100, 120, 3);
    expect(ticks.map((t) => [t.frame, t.bar])).toEqual([
      [44_100, null],
      [66_150, 2],
      [88_200, null],
    ]);
  });

  it('shows only bars when beats would be closer than 4 px', () => {
    const ticks = gridTicks({ start: 0, end: 1_000_000 }, 100, 44_100, 120, 4);
    expect(ticks.map((t) => t.bar)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  });

  it('is empty for an empty view', () => {
    expect(gridTicks({ start: 0, end: 0 }, 800, 44_100, 120, 4)).toEqual([]);
  });
});

describe('a region edge put at the playhead from the keyboard', () => {
  const BAR = 1000;
  it.each([
    // edge, playhead, region before, region after
    ['start', 300, null, { start: 300, end: 1300 }],
    ['start', 300, { start: 100, end: 900 }, { start: 300, end: 900 }],
    ['start', 950, { start: 100, end: 900 }, { start: 950, end: 1950 }],
    ['end', 1500, null, { start: 500, end: 1500 }],
    ['end', 1500, { start: 100, end: 900 }, { start: 100, end: 1500 }],
    ['end', 50, { start: 100, end: 900 }, { start: 0, end: 50 }],
    ['end', 0, null, { start: 0, end: 1000 }],
  ] as const)('%s at %i from %o → %o', (edge, playhead, region, after) => {
    expect(regionEdgeAt(edge, playhead, region, BAR)).toEqual(after);
  });
});
