import { describe, expect, it } from 'vitest';
import { initialAudioModel } from './model';
import { readSharedMix, readViewState, sharedMixOf, viewStateOf } from './viewState';

const timeline = { viewStartFrame: 10, viewEndFrame: 20000, containerWidth: 800, followPlayhead: true, snapEnabled: true };

describe('reading a saved view', () => {
  it.each([
    [0.5, 0.5],
    [1, 1],
    [1.5, 0.75],
    [0.05, 0.75],
    ['big', 0.75],
    [undefined, 0.75],
  ])('zoom %s is read as %s', (saved, zoom) => {
    expect(readViewState({ waveformZoom: saved }).waveformZoom).toBe(zoom);
  });

  it('drops members it cannot read and keeps the rest', () => {
    const view = readViewState({
      trackVolumes: { a: 1.2, b: 'loud' },
      trackInputAssignment: { a: { type: 'stereo', left: 0, right: 1 }, b: { type: 'mono' }, c: { type: 'none' } },
      mutedTracks: [true],
      inputDevice: '',
      positionFrames: -5,
    });
    expect(view.trackVolumes).toEqual({ a: 1.2 });
    expect(view.trackInputAssignment).toEqual({ a: { type: 'stereo', left: 0, right: 1 }, c: { type: 'none' } });
    expect(view.mutedTracks).toEqual({});
    expect(view.inputDevice).toBeNull();
    expect(view.positionFrames).toBe(0);
  });

  it.each([
    [{ viewStartFrame: 0, viewEndFrame: 0 }, null],
    [{ viewStartFrame: 500, viewEndFrame: 100 }, null],
    [{ viewStartFrame: 100, viewEndFrame: 500 }, { start: 100, end: 500 }],
  ])('range %o restores as %o', (saved, range) => {
    expect(readViewState(saved).viewRange).toEqual(range);
  });

  it('reads back what was written', () => {
    const model = {
      ...initialAudioModel(),
      positionFrames: 4800,
      loopEnabled: true,
      loopStartFrame: 100,
      loopEndFrame: 900,
      mutedTracks: { a: true },
      trackInputAssignment: { a: { type: 'mono' as const, channel: 1 } },
      activeTakeId: { a: 't1' },
      selectedOutputDevice: 'Desk',
      mixerOpen: true,
    };
    const view = readViewState(JSON.parse(JSON.stringify(viewStateOf(model, timeline))));
    expect(view).toMatchObject({
      positionFrames: 4800,
      loopEnabled: true,
      loopStartFrame: 100,
      loopEndFrame: 900,
      mutedTracks: { a: true },
      trackInputAssignment: { a: { type: 'mono', channel: 1 } },
      activeTakeIds: { a: 't1' },
      outputDevice: 'Desk',
      inputDevice: null,
      viewRange: { start: 10, end: 20000 },
      mixerOpen: true,
    });
  });
});

describe('writing the view', () => {
  it('writes frames as whole, non-negative numbers and leaves out levels that are not numbers', () => {
    const view = viewStateOf(
      { ...initialAudioModel(), positionFrames: 123.7, punchInFrame: -3, trackVolumes: { a: 1, b: Number.NaN } },
      { ...timeline, viewStartFrame: 0.4 },
    );
    expect(view).toMatchObject({ positionFrames: 124, punchInFrame: 0, viewStartFrame: 0, trackVolumes: { a: 1 } });
  });
});

describe('the shared mix', () => {
  it('an empty one is nothing to apply', () => {
    expect(readSharedMix({})).toBeNull();
  });

  it('holds only the members that were stored, and a zoom when one came along', () => {
    expect(readSharedMix({ masterVolume: 0.5, clickOn: 'yes', waveformZoom: 3, mutedTracks: { a: true, b: 1 } })).toEqual({
      masterVolume: 0.5,
      mutedTracks: { a: true },
      waveformZoom: 0.75,
    });
  });

  it('round-trips through its stored form', () => {
    const model = { ...initialAudioModel(), clickOn: true, armedTracks: { a: true }, activeTakeId: { a: 't1' } };
    const shared = sharedMixOf(model);
    expect(readSharedMix(JSON.parse(JSON.stringify(shared)))).toEqual(shared);
  });
});
