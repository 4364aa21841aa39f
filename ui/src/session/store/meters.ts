// Meter smoothing: peaks fall gently instead of jumping, and each track keeps a held peak
// that waits before it falls.

/** A track's meter as shown. */
export interface TrackMeter {
  peakL: number;
  peakR: number;
  /** The held peak of both sides, and when it was last raised (ms). */
  hold: number;
  holdAt: number;
}

/** A track's peaks as the engine reported them. */
export interface ReportedPeaks {
  trackId: string;
  peakL: number;
  peakR: number;
}

export type Meters = Readonly<Record<string, TrackMeter>>;

/** A falling peak keeps this share of itself per update. */
export const PEAK_DECAY = 0.92;
export const HOLD_MS = 1500;
/** How far an expired hold falls per update. */
export const HOLD_FALL = 0.04;
/** Below this every meter counts as silent. */
export const REST_LEVEL = 0.001;

const fall = (reported: number, previous: number): number => (reported >= previous ? reported : previous * PEAK_DECAY);

/**
 * The meters after one update: tracks not reported are forgotten; a reported peak at or above
 * the previous one is taken, a lower one lets the previous fall by `PEAK_DECAY`.
 */
export function smoothMeters(
  previous: Meters,
  reported: readonly ReportedPeaks[],
  now: number,
): Record<string, TrackMeter> {
  const next: Record<string, TrackMeter> = {};
  for (const { trackId, peakL: reportedL, peakR: reportedR } of reported) {
    const before = previous[trackId];
    const peakL = fall(reportedL, before?.peakL ?? 0);
    const peakR = fall(reportedR, before?.peakR ?? 0);
    const peak = Math.max(peakL, peakR);
    let hold = before?.hold ?? 0;
    let holdAt = before?.holdAt ?? now;
    if (peak >= hold) {
      hold = peak;
      holdAt = now;
    } else if (now - holdAt > HOLD_MS) {
      hold = Math.max(0, hold - HOLD_FALL);
    }
    next[trackId] = { peakL, peakR, hold, holdAt };
  }
  return next;
}

/** One step of the fall after a stop: every known track reports silence. */
export function decayMeters(previous: Meters, now: number): Record<string, TrackMeter> {
  return smoothMeters(
    previous,
    Object.keys(previous).map((trackId) => ({ trackId, peakL: 0, peakR: 0 })),
    now,
  );
}

/** True when every peak and hold has fallen to `REST_LEVEL` or below. */
export function metersAtRest(meters: Meters): boolean {
  return Object.values(meters).every((m) => m.peakL <= REST_LEVEL && m.peakR <= REST_LEVEL && m.hold <= REST_LEVEL);
}

/** Appends `more` to `list`, dropping the oldest entries beyond `cap`. */
export function appendCapped(list: readonly number[], more: readonly number[], cap: number): readonly number[] {
  if (more.length === 0) return list;
  const joined = [...list, ...more];
  return joined.length > cap ? joined.slice(joined.length - cap) : joined;
}
