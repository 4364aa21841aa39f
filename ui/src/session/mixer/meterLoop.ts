// One animation-frame loop for every meter on the mixer. Meters change far more often than
// anything else, so they are drawn from the stores as they are now instead of through React.

import { audioState, meterState } from '../store';
import type { Meters } from '../store/meters';

export interface MeterFrame {
  meters: Meters;
  masterVolume: number;
}

export type MeterDraw = (frame: MeterFrame) => void;

const draws = new Set<MeterDraw>();
let handle: number | null = null;

function frame(): void {
  handle = requestAnimationFrame(frame);
  const now: MeterFrame = { meters: meterState.getState().meters, masterVolume: audioState.getState().masterVolume };
  for (const draw of draws) draw(now);
}

/** Calls `draw` on every animation frame until the returned function is called. */
export function onMeterFrame(draw: MeterDraw): () => void {
  draws.add(draw);
  if (handle === null) handle = requestAnimationFrame(frame);
  return () => {
    draws.delete(draw);
    if (draws.size === 0 && handle !== null) {
      cancelAnimationFrame(handle);
      handle = null;
    }
  };
}
