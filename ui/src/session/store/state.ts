// The stores the session screen reads: the engine model and the timeline's visible range.

import { create } from 'zustand';
import { initialAudioModel, type AudioModel } from './model';

export const audioState = create<AudioModel>()(() => initialAudioModel());

export interface TimelineState {
  viewStartFrame: number;
  viewEndFrame: number;
  containerWidth: number;
  followPlayhead: boolean;
  snapEnabled: boolean;
}

export const timelineState = create<TimelineState>()(() => ({
  viewStartFrame: 0,
  viewEndFrame: 0,
  containerWidth: 800,
  followPlayhead: true,
  snapEnabled: true,
}));

/** The model as it is now. */
export const model = (): AudioModel => audioState.getState();

/** A per-track (or per-take) map with one entry set. */
export function withEntry<T>(map: Readonly<Record<string, T>>, key: string, value: T): Record<string, T> {
  return { ...map, [key]: value };
}

/** A per-track (or per-take) map without one entry. */
export function withoutEntry<T>(map: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const rest = { ...map };
  delete rest[key];
  return rest;
}

/** Moves the visible range to start at `frame`, keeping its width. */
export function moveViewTo(frame: number): void {
  const { viewStartFrame, viewEndFrame } = timelineState.getState();
  timelineState.setState({ viewStartFrame: frame, viewEndFrame: frame + (viewEndFrame - viewStartFrame) });
}
