// Moving the timeline's visible range; the range is part of the saved view, so each change saves.

import { audioState, timelineState } from '../store';
import { scheduleSave } from '../store/saving';
import { followPlayhead, scrollRange, zoomRange, type ViewRange } from './geometry';

const currentView = (): ViewRange => {
  const t = timelineState.getState();
  return { start: t.viewStartFrame, end: t.viewEndFrame };
};

export function setViewRange(view: ViewRange): void {
  timelineState.setState({ viewStartFrame: view.start, viewEndFrame: view.end });
  scheduleSave();
}

/** Zooms by `factor` at `anchorPixel` (or around the playhead). */
export function zoom(factor: number, anchorPixel?: number): void {
  const { containerWidth } = timelineState.getState();
  setViewRange(zoomRange(currentView(), factor, anchorPixel, audioState.getState().positionFrames, containerWidth));
}

export function scrollByPixels(pixels: number): void {
  setViewRange(scrollRange(currentView(), pixels, timelineState.getState().containerWidth));
}

/** Ctrl/Cmd + wheel zooms at the pointer (down widens the view), a plain wheel scrolls. */
export function wheelOnTimeline(event: { deltaX: number; deltaY: number; ctrlKey: boolean; metaKey: boolean }, pointerX: number): void {
  if (event.ctrlKey || event.metaKey) {
    if (event.deltaY !== 0) zoom(event.deltaY > 0 ? 1.15 : 0.87, pointerX);
    return;
  }
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  if (delta !== 0) scrollByPixels(delta);
}

/** Keeps the playhead in view while the transport runs; the jump is not saved, it follows the transport. */
export function followIfRunning(position: number): void {
  const { playing, recording } = audioState.getState();
  const t = timelineState.getState();
  if (!t.followPlayhead || !(playing || recording)) return;
  const next = followPlayhead(currentView(), position);
  if (next !== null) timelineState.setState({ viewStartFrame: next.start, viewEndFrame: next.end });
}

export function setContainerWidth(width: number): void {
  if (width > 0 && width !== timelineState.getState().containerWidth) timelineState.setState({ containerWidth: width });
}
