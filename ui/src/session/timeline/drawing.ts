// Canvas drawing shared by the ruler and the track lanes.

import type { TrackWaveform } from '../store';
import type { Tick, ViewRange } from './geometry';
import { frameToPixel, framesPerPixel } from './geometry';

export const LOOP_FILL = 'rgba(79, 179, 191, 0.18)';
/** A loop region that is switched off. */
export const LOOP_OFF_FILL = 'rgba(128, 128, 128, 0.18)';
export const PUNCH_COLOR = '#e5484d';
const BAR_LINE = 'rgba(255, 255, 255, 0.22)';
const BEAT_LINE = 'rgba(255, 255, 255, 0.08)';

export function drawGrid(ctx: CanvasRenderingContext2D, ticks: readonly Tick[], height: number): void {
  for (const tick of ticks) {
    ctx.fillStyle = tick.bar === null ? BEAT_LINE : BAR_LINE;
    ctx.fillRect(Math.round(tick.x), 0, 1, height);
  }
}

/** Fills the part of [start, end) that is in view. */
export function fillSpan(
  ctx: CanvasRenderingContext2D,
  span: ViewRange,
  view: ViewRange,
  width: number,
  top: number,
  height: number,
  color: string,
): void {
  const a = Math.max(0, frameToPixel(span.start, view, width));
  const b = Math.min(width, frameToPixel(span.end, view, width));
  if (b <= a) return;
  ctx.fillStyle = color;
  ctx.fillRect(a, top, b - a, height);
}

/**
 * Draws `peaks`, spread evenly over `frames` frames from `startFrame`, one bar per pixel column
 * at the loudest peak under it, centred in the band [top, top + height).
 */
export function drawPeaks(
  ctx: CanvasRenderingContext2D,
  peaks: readonly number[],
  startFrame: number,
  frames: number,
  view: ViewRange,
  width: number,
  top: number,
  height: number,
  scale: number,
): void {
  if (peaks.length === 0 || frames <= 0) return;
  const perPeak = frames / peaks.length;
  const perPixel = framesPerPixel(view, width);
  const first = Math.max(0, Math.floor(frameToPixel(startFrame, view, width)));
  const last = Math.min(width, Math.ceil(frameToPixel(startFrame + frames, view, width)));
  const middle = top + height / 2;
  for (let x = first; x < last; x++) {
    const from = view.start + x * perPixel - startFrame;
    const i0 = Math.max(0, Math.floor(from / perPeak));
    const i1 = Math.min(peaks.length, Math.max(i0 + 1, Math.ceil((from + perPixel) / perPeak)));
    let peak = 0;
    for (let i = i0; i < i1; i++) peak = Math.max(peak, Math.abs(peaks[i] ?? 0));
    const half = Math.min(1, peak) * (height / 2) * scale;
    if (half > 0) ctx.fillRect(x, middle - half, 1, Math.max(1, half * 2));
  }
}

/** A take's overview: one band, or two marked "L" and "R" for a stereo take. */
export function drawWaveform(
  ctx: CanvasRenderingContext2D,
  waveform: TrackWaveform,
  view: ViewRange,
  width: number,
  height: number,
  scale: number,
  color: string,
): void {
  ctx.fillStyle = color;
  const { startFrame, durationFrames } = waveform;
  if (waveform.channels >= 2) {
    const half = height / 2;
    drawPeaks(ctx, waveform.peaksL, startFrame, durationFrames, view, width, 0, half, scale);
    drawPeaks(ctx, waveform.peaksR, startFrame, durationFrames, view, width, half, half, scale);
    const x = Math.max(0, frameToPixel(startFrame, view, width)) + 4;
    ctx.font = '10px sans-serif';
    ctx.fillText('L', x, 12);
    ctx.fillText('R', x, half + 12);
    return;
  }
  drawPeaks(ctx, waveform.peaks, startFrame, durationFrames, view, width, 0, height, scale);
}
