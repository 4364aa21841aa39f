import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openedStore } from './testSession';
import { TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => ({ enqueueUpload: () => 'queued' }));

const position = (frame: number, playing: boolean, extra: Record<string, unknown> = {}) => ({
  position_frames: frame,
  playing,
  track_meters: [],
  rec_peaks: [],
  ...extra,
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('"transport-position"', () => {
  it.each([
    { playing: true, broadcast: [{ type: 'set_position', frame: 60 }, { type: 'set_position', frame: 120 }] },
    { playing: false, broadcast: [] },
  ])('playing=$playing: every 60th event tells the others the position', async ({ playing, broadcast }) => {
    const { live } = await openedStore(fake);
    for (let n = 1; n <= 130; n += 1) fake.emit('transport-position', position(n, playing));
    expect(live.settings).toEqual(broadcast);
  });

  it('takes the position only while playing, and the playing flag always', async () => {
    const { store } = await openedStore(fake);
    fake.emit('transport-position', position(4800, true));
    expect(store.audioState.getState()).toMatchObject({ playing: true, positionFrames: 4800 });
    fake.emit('transport-position', position(0, false));
    expect(store.audioState.getState()).toMatchObject({ playing: false, positionFrames: 4800 });
  });

  it('logs the first three events and every 30th', async () => {
    await openedStore(fake);
    vi.mocked(console.log).mockClear();
    for (let n = 1; n <= 61; n += 1) fake.emit('transport-position', position(n, true));
    const counts = vi
      .mocked(console.log)
      .mock.calls.filter(([text]) => text === '[audio-store] playhead event')
      .map(([, detail]) => (detail as { count: number }).count);
    expect(counts).toEqual([1, 2, 3, 30, 60]);
  });

  it('keeps the newest 160000 live recording peaks', async () => {
    const { store } = await openedStore(fake);
    fake.emit('transport-position', position(0, true, { rec_peaks: Array.from({ length: 159_999 }, () => 0.1) }));
    fake.emit('transport-position', position(0, true, { rec_peaks: [0.2, 0.3] }));
    const peaks = store.audioState.getState().liveRecPeaks;
    expect(peaks).toHaveLength(160_000);
    expect(peaks.slice(-3)).toEqual([0.1, 0.2, 0.3]);
  });

  it('shows meters, and after a stop lets them fall every 33 ms until they are gone', async () => {
    const { store } = await openedStore(fake);
    vi.useFakeTimers();
    await store.play();
    fake.emit('transport-position', position(10, true, { track_meters: [{ track_id: TRACK_A, peak_l: 0.5, peak_r: 0.25 }] }));
    expect(store.meterState.getState().meters[TRACK_A]).toMatchObject({ peakL: 0.5, peakR: 0.25, hold: 0.5 });

    await store.stop();
    // While the meters fall by themselves, reports do not move them.
    fake.emit('transport-position', position(10, false, { track_meters: [{ track_id: TRACK_B, peak_l: 1, peak_r: 1 }] }));
    await vi.advanceTimersByTimeAsync(33);
    expect(store.meterState.getState().meters[TRACK_A]?.peakL).toBeCloseTo(0.5 * 0.92);
    expect(store.meterState.getState().meters[TRACK_B]).toBeUndefined();

    await vi.advanceTimersByTimeAsync(33 * 200);
    expect(store.meterState.getState().meters).toEqual({});
  });

  it('"upload-progress" keeps each take\'s last status', async () => {
    const { store } = await openedStore(fake);
    fake.emit('upload-progress', { take_id: 't1', status: 'uploading-opus' });
    fake.emit('upload-progress', { take_id: 't1', status: 'encoding-flac' });
    expect(store.audioState.getState().trackUploadStatus).toEqual({ t1: 'encoding-flac' });
  });
});
