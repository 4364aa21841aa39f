// The meters shown on the mixer, and their fall to silence after the transport stops.

import { create } from 'zustand';
import { decayMeters, metersAtRest, smoothMeters, type Meters, type ReportedPeaks } from './meters';

export const METER_DECAY_INTERVAL_MS = 33;

export const meterState = create<{ meters: Meters }>()(() => ({ meters: {} }));

let decayTimer: ReturnType<typeof setInterval> | null = null;

export const meterDecayRunning = (): boolean => decayTimer !== null;

export function applyMeters(reported: readonly ReportedPeaks[]): void {
  meterState.setState({ meters: smoothMeters(meterState.getState().meters, reported, Date.now()) });
}

/** Lets every meter fall by itself every 33 ms until all are silent, then clears them. */
export function startMeterDecay(): void {
  if (decayTimer !== null) return;
  decayTimer = setInterval(() => {
    const meters = decayMeters(meterState.getState().meters, Date.now());
    if (metersAtRest(meters)) {
      stopMeterDecay();
      meterState.setState({ meters: {} });
    } else {
      meterState.setState({ meters });
    }
  }, METER_DECAY_INTERVAL_MS);
}

export function stopMeterDecay(): void {
  if (decayTimer !== null) clearInterval(decayTimer);
  decayTimer = null;
}
