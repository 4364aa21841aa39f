import { describe, expect, it } from 'vitest';
import { appendCapped, decayMeters, HOLD_MS, metersAtRest, smoothMeters, type TrackMeter } from './meters';

const meter = (peakL: number, peakR: number, hold: number, holdAt: number): TrackMeter => ({ peakL, peakR, hold, holdAt });

describe('meter smoothing', () => {
  it.each([
    { name: 'a rising peak is taken at once', before: meter(0.2, 0.2, 0.2, 0), report: [0.6, 0.3], now: 100, after: meter(0.6, 0.3, 0.6, 100) },
    { name: 'a lower report lets the peak fall by 0.92', before: meter(0.5, 0.5, 0.5, 0), report: [0.1, 0.6], now: 100, after: meter(0.46, 0.6, 0.6, 100) },
    { name: 'the hold waits 1500 ms', before: meter(0.5, 0.5, 0.9, 0), report: [0, 0], now: HOLD_MS, after: meter(0.46, 0.46, 0.9, 0) },
    { name: 'an old hold falls by 0.04', before: meter(0.5, 0.5, 0.9, 0), report: [0, 0], now: HOLD_MS + 1, after: meter(0.46, 0.46, 0.86, 0) },
    { name: 'a hold never falls below 0', before: meter(0, 0, 0.01, 0), report: [0, 0], now: 5000, after: meter(0, 0, 0, 0) },
  ])('$name', ({ before, report, now, after }) => {
    const next = smoothMeters({ a: before }, [{ trackId: 'a', peakL: report[0] ?? 0, peakR: report[1] ?? 0 }], now);
    expect(next['a']?.peakL).toBeCloseTo(after.peakL);
    expect(next['a']?.peakR).toBeCloseTo(after.peakR);
    expect(next['a']?.hold).toBeCloseTo(after.hold);
    expect(next['a']?.holdAt).toBe(after.holdAt);
  });

  it('forgets tracks that are no longer reported', () => {
    const next = smoothMeters({ a: meter(1, 1, 1, 0), b: meter(1, 1, 1, 0) }, [{ trackId: 'b', peakL: 0, peakR: 0 }], 10);
    expect(Object.keys(next)).toEqual(['b']);
  });

  it('falls to rest after a stop, the peaks first and the hold within 4 s', () => {
    let meters: Record<string, TrackMeter> = { a: meter(1, 1, 1, 0) };
    let steps = 0;
    let peaksQuietAt = 0;
    while (!metersAtRest(meters)) {
      steps += 1;
      meters = decayMeters(meters, steps * 33);
      if (peaksQuietAt === 0 && (meters['a']?.peakL ?? 1) <= 0.001) peaksQuietAt = steps;
    }
    // 0.92^n ≤ 0.001 first at n = 83.
    expect(peaksQuietAt).toBe(Math.ceil(Math.log(0.001) / Math.log(0.92)));
    expect(steps * 33).toBeLessThan(4000);
  });
});

describe('appendCapped', () => {
  it.each([
    { list: [1, 2], more: [3], cap: 5, result: [1, 2, 3] },
    { list: [1, 2, 3], more: [4, 5], cap: 3, result: [3, 4, 5] },
    { list: [1], more: [2, 3, 4, 5], cap: 2, result: [4, 5] },
  ])('$list + $more, at most $cap', ({ list, more, cap, result }) => {
    expect(appendCapped(list, more, cap)).toEqual(result);
  });
});
