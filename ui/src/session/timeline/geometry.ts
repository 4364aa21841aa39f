// Pure timeline arithmetic: frames and pixels, the beat grid, zooming, following the playhead
// and what the pointer is over on the ruler.

import { framesPerBeat } from '../components/position';

export { framesPerBeat };

export interface ViewRange {
  start: number;
  end: number;
}

/** The narrowest view, in frames. */
export const MIN_VIEW_FRAMES = 1000;
/** How near (px) a region's edge the pointer grabs it. */
export const EDGE_GRAB_PX = 8;

const DEFAULT_BEATS_PER_BAR = 4;

export function framesPerPixel(view: ViewRange, width: number): number {
  return (view.end - view.start) / Math.max(1, width);
}

export function frameToPixel(frame: number, view: ViewRange, width: number): number {
  return (frame - view.start) / framesPerPixel(view, width);
}

export function pixelToFrame(pixel: number, view: ViewRange, width: number): number {
  return view.start + pixel * framesPerPixel(view, width);
}

export function framesPerBar(sampleRate: number, bpm: number, numerator: number): number {
  return framesPerBeat(sampleRate, bpm) * (numerator >= 1 ? Math.floor(numerator) : DEFAULT_BEATS_PER_BAR);
}

/** The nearest beat when snapping is on, never before 0; otherwise the frame itself, whole. */
export function snapToGrid(frame: number, sampleRate: number, bpm: number, enabled: boolean): number {
  const at = Math.max(0, frame);
  if (!enabled) return Math.round(at);
  const beat = framesPerBeat(sampleRate, bpm);
  return Math.round(Math.round(at / beat) * beat);
}

/**
 * Zooms by `factor` around the frame under `anchorPixel`, or around the playhead clamped
 * into the view; the anchor keeps its place on screen.
 */
export function zoomRange(
  view: ViewRange,
  factor: number,
  anchorPixel: number | undefined,
  playhead: number,
  width: number,
): ViewRange {
  const span = view.end - view.start;
  const anchor =
    anchorPixel === undefined
      ? Math.min(view.end, Math.max(view.start, playhead))
      : pixelToFrame(anchorPixel, view, width);
  const ratio = span > 0 ? (anchor - view.start) / span : 0;
  const nextSpan = Math.max(MIN_VIEW_FRAMES, span * factor);
  const start = Math.max(0, anchor - ratio * nextSpan);
  return { start, end: start + nextSpan };
}

/** Shifts the view by a number of pixels, not before frame 0. */
export function scrollRange(view: ViewRange, pixels: number, width: number): ViewRange {
  const span = view.end - view.start;
  const start = Math.max(0, view.start + pixels * framesPerPixel(view, width));
  return { start, end: start + span };
}

/** Past 80 % of the view (or outside it), the view jumps so the playhead sits at 20 %; else null. */
export function followPlayhead(view: ViewRange, playhead: number): ViewRange | null {
  const span = view.end - view.start;
  if (span <= 0) return null;
  if (playhead >= view.start && playhead <= view.start + span * 0.8) return null;
  const start = Math.max(0, playhead - span * 0.2);
  return { start, end: start + span };
}

/**
 * A region's start (or end) put at the playhead from the keyboard: the other edge stays where
 * it is when that leaves a region, and otherwise lies one bar away.
 */
export function regionEdgeAt(edge: 'start' | 'end', playhead: number, region: ViewRange | null, bar: number): ViewRange {
  const at = Math.max(0, Math.round(playhead));
  if (edge === 'start') return { start: at, end: region !== null && region.end > at ? region.end : at + bar };
  const start = region !== null && region.start < at ? region.start : Math.max(0, at - bar);
  return { start, end: at > start ? at : start + bar };
}

export type RegionKind = 'loop' | 'punch';
export type RulerHit =
  | { kind: RegionKind; part: 'start' | 'end' | 'inside' }
  | { kind: 'playhead' };

export interface RulerRegions {
  loop: ViewRange | null;
  punch: ViewRange | null;
}

/** What a press at `pixel` takes hold of: a region's edge, a whole region, or the playhead. The punch region is on top. */
export function rulerHit(pixel: number, regions: RulerRegions, view: ViewRange, width: number): RulerHit {
  const order: [RegionKind, ViewRange | null][] = [
    ['punch', regions.punch],
    ['loop', regions.loop],
  ];
  for (const [kind, region] of order) {
    if (region === null || region.end <= region.start) continue;
    const a = frameToPixel(region.start, view, width);
    const b = frameToPixel(region.end, view, width);
    if (Math.abs(pixel - a) <= EDGE_GRAB_PX) return { kind, part: 'start' };
    if (Math.abs(pixel - b) <= EDGE_GRAB_PX) return { kind, part: 'end' };
  }
  for (const [kind, region] of order) {
    if (region === null || region.end <= region.start) continue;
    if (pixel > frameToPixel(region.start, view, width) && pixel < frameToPixel(region.end, view, width)) {
      return { kind, part: 'inside' };
    }
  }
  return { kind: 'playhead' };
}

export interface Tick {
  frame: number;
  x: number;
  /** The bar number (from 1) on a bar line, null on a beat line. */
  bar: number | null;
}

/** The bar and beat lines inside the view. */
export function gridTicks(view: ViewRange, width: number, sampleRate: number, bpm: number, numerator: number): Tick[] {
  const beat = framesPerBeat(sampleRate, bpm);
  const perBar = numerator >= 1 ? Math.floor(numerator) : DEFAULT_BEATS_PER_BAR;
  if (!(beat > 0) || view.end <= view.start) return [];
  // Beat lines closer than 4 px would be a smear: only bars then.
  const beatsVisible = beat / framesPerPixel(view, width) >= 4;
  const ticks: Tick[] = [];
  for (let n = Math.max(0, Math.ceil(view.start / beat)); n * beat <= view.end; n++) {
    const onBar = n % perBar === 0;
    if (!onBar && !beatsVisible) continue;
    const frame = n * beat;
    ticks.push({ frame, x: frameToPixel(frame, view, width), bar: onBar ? n / perBar + 1 : null });
  }
  return ticks;
}
