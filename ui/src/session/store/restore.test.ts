import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../../test/fakeServer';
import { openedStore, PROJECT } from './testSession';
import { localTake, TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => ({ enqueueUpload: () => 'queued' }));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

/** Track A muted and showing its second take; t1 and t2 on disk. */
async function session(shared: object) {
  return openedStore(fake, { [`GET /projects/${PROJECT}/shared-state`]: shared }, () => {
    fake.answers.set('load_local_takes', () => ({
      takes: [localTake('t1', TRACK_A), localTake('t2', TRACK_A)],
      missing: [],
    }));
    fake.answers.set('load_view_state', () => ({ mutedTracks: { [TRACK_A]: true }, masterVolume: 0.3 }));
  });
}

describe('applying the shared mix', () => {
  it('an empty one changes nothing', async () => {
    const { store } = await session({});
    const before = store.audioState.getState();
    await store.fetchAndApplySharedState();
    expect(fake.commands()).toEqual([]);
    expect(store.audioState.getState()).toEqual(before);
  });

  it('sets every track named here or there, and loads the shared take', async () => {
    const { store } = await session({});
    fake.calls.length = 0;
    fakeServer({
      [`GET /projects/${PROJECT}/shared-state`]: {
        mutedTracks: { [TRACK_B]: true },
        trackVolumes: { [TRACK_B]: 0.5 },
        loopEnabled: true,
        loopStartFrame: 0,
        loopEndFrame: 0,
        activeTakeIds: { [TRACK_A]: 't1', [TRACK_B]: 't-unknown' },
      },
    });

    await store.fetchAndApplySharedState();

    expect(fake.calls).toEqual([
      { cmd: 'set_master_volume', args: { volume: 0.707 } },
      { cmd: 'set_click', args: { enabled: false } },
      { cmd: 'set_loop_region', args: { enabled: false, startFrame: 0, endFrame: 0 } },
      { cmd: 'set_punch_region', args: { enabled: false, inFrame: 0, outFrame: 0 } },
      { cmd: 'set_track_mute', args: { trackId: TRACK_A, muted: false } },
      { cmd: 'set_track_solo', args: { trackId: TRACK_A, solo: false } },
      { cmd: 'disarm_track', args: { trackId: TRACK_A } },
      { cmd: 'set_track_mute', args: { trackId: TRACK_B, muted: true } },
      { cmd: 'set_track_solo', args: { trackId: TRACK_B, solo: false } },
      { cmd: 'disarm_track', args: { trackId: TRACK_B } },
      { cmd: 'set_track_volume', args: { trackId: TRACK_B, volume: 0.5 } },
      { cmd: 'load_audio_file', args: { trackId: TRACK_A, filePath: '/rec/t1.wav', startFrame: 0 } },
    ]);
    expect(store.audioState.getState()).toMatchObject({
      masterVolume: 0.707,
      loopEnabled: false,
      mutedTracks: { [TRACK_B]: true },
      activeTakeId: { [TRACK_A]: 't1' },
    });
  });
});
