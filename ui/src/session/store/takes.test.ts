import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openedStore, TOKEN } from './testSession';
import { localTake, TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => ({ enqueueUpload: () => 'queued' }));

const downloads = (): unknown[] => fake.calls.filter((c) => c.cmd === 'download_single_take').map((c) => c.args['takeId']);

/** Every line written to the console during the test. */
let logged: unknown[][] = [];

beforeEach(() => {
  logged = [];
  const keep = (...args: unknown[]) => void logged.push(args);
  vi.spyOn(console, 'log').mockImplementation(keep);
  vi.spyOn(console, 'error').mockImplementation(keep);
});

afterEach(() => {
  vi.useRealTimers();
});

/** Track A has a take loaded; track B has none. */
async function session() {
  const opened = await openedStore(fake, {}, () =>
    fake.answers.set('load_local_takes', () => ({ takes: [localTake('t1', TRACK_A)], missing: [] })),
  );
  vi.useFakeTimers();
  return opened;
}

describe('a take another participant recorded', () => {
  it('is shown and made active once downloaded', async () => {
    const { store } = await session();
    await store.downloadNewTake('t-new', TRACK_B);
    expect(fake.calls).toEqual([
      {
        cmd: 'download_single_take',
        args: { projectId: 'p1', takeId: 't-new', trackId: TRACK_B, apiUrl: expect.any(String), authToken: TOKEN },
      },
    ]);
    const m = store.audioState.getState();
    expect(m.activeTakeId[TRACK_B]).toBe('t-new');
    expect(m.trackTakes[TRACK_B]?.map((t) => t.takeId)).toEqual(['t-new']);
  });

  it('waits for the stop while it would replace a playing track, then downloads in order', async () => {
    const { store } = await session();
    await store.play();
    await store.downloadNewTake('t-later-1', TRACK_A);
    await store.downloadNewTake('t-now', TRACK_B);
    await store.downloadNewTake('t-later-2', TRACK_A);
    expect(downloads()).toEqual(['t-now']);

    await store.stop();
    expect(downloads()).toEqual(['t-now', 't-later-1', 't-later-2']);
    const stopAt = fake.commands().indexOf('transport_stop');
    expect(fake.commands().indexOf('download_single_take', stopAt)).toBeGreaterThan(stopAt);
  });

  it('is not fetched when it is already here', async () => {
    const { store } = await session();
    await store.downloadNewTake('t1', TRACK_A);
    expect(downloads()).toEqual([]);
  });

  it('is not fetched without a sign-in', async () => {
    const { store } = await session();
    localStorage.removeItem('auth_token');
    await store.downloadNewTake('t-new', TRACK_B);
    expect(downloads()).toEqual([]);
  });

  it('recorded here is not fetched back within 60 s of recording it', async () => {
    const { store } = await session();
    await store.startRecordingSession();
    await store.stopRecordingSession();
    // The track was emptied here meanwhile: only the mark keeps the take from coming back.
    await store.unloadTrackAudio(TRACK_A);

    await vi.advanceTimersByTimeAsync(59_000);
    await store.downloadNewTake('take-rec', TRACK_A);
    expect(downloads()).toEqual([]);
    expect(logged).toContainEqual(['[audio-store] skipping download of our own take', 'take-rec']);

    await vi.advanceTimersByTimeAsync(2_000);
    await store.downloadNewTake('take-rec', TRACK_A);
    expect(downloads()).toEqual(['take-rec']);
  });
});

describe('a download that fails', () => {
  it('is tried three times, 1 s and 2 s apart plus a random spread, then recorded', async () => {
    const { store } = await session();
    vi.spyOn(Math, 'random').mockReturnValue(0.25);
    const attemptsAt: number[] = [];
    fake.answers.set('download_single_take', () => {
      attemptsAt.push(Date.now());
      throw 'download Opus: 503 Service Unavailable';
    });
    const start = Date.now();

    const done = store.downloadNewTake('t-new', TRACK_B);
    await vi.advanceTimersByTimeAsync(1249);
    expect(attemptsAt).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attemptsAt).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2250);
    await done;

    expect(attemptsAt.map((t) => t - start)).toEqual([0, 1250, 3500]);
    expect(store.audioState.getState().failedDownloads).toEqual({ 't-new': 'download Opus: 503 Service Unavailable' });
    expect(logged).toContainEqual([
      '[audio-store] download attempt 1/3 failed for take t-new, retrying in 1250ms...',
    ]);
    expect(JSON.stringify(logged)).not.toContain(TOKEN);
  });

  it('is retried by the next take sync and cleared when it succeeds', async () => {
    const { store } = await session();
    fake.answers.set('download_single_take', () => {
      throw 'offline';
    });
    const failing = store.downloadNewTake('t-new', TRACK_B);
    await vi.runAllTimersAsync();
    await failing;
    fake.answers.delete('download_single_take');
    fake.calls.length = 0;

    await store.syncRemoteTakes([TRACK_A, TRACK_B]);

    expect(fake.commands()).toEqual(['sync_project_takes', 'download_single_take']);
    const m = store.audioState.getState();
    expect(m.failedDownloads).toEqual({});
    expect(m.activeTakeId[TRACK_B]).toBe('t-new');
  });
});

describe('take sync', () => {
  it.each([
    { synced: ['s1'], message: 'Synced 1 take' },
    { synced: ['s1', 's2'], message: 'Synced 2 takes' },
    { synced: [], message: '' },
  ])('reports "$message" for $synced.length fetched', async ({ synced, message }) => {
    const { store } = await session();
    fake.answers.set('sync_project_takes', () => ({
      synced_takes: synced.map((id) => localTake(id, TRACK_B)),
      downloaded: synced.length,
    }));
    await store.syncRemoteTakes([TRACK_B]);
    const m = store.audioState.getState();
    expect(m).toMatchObject({ syncStatus: 'done', syncMessage: message });
    expect(m.trackTakes[TRACK_B]?.map((t) => t.takeId) ?? []).toEqual(synced);
    expect(m.activeTakeId[TRACK_B]).toBe(synced.at(-1));
  });

  it('reports a failure and logs no token', async () => {
    const { store } = await session();
    fake.answers.set('sync_project_takes', () => {
      throw 'fetch takes: connection refused';
    });
    await store.syncRemoteTakes([TRACK_A]);
    expect(store.audioState.getState()).toMatchObject({ syncStatus: 'error', syncMessage: 'Sync failed' });
    expect(JSON.stringify(logged)).not.toContain(TOKEN);
  });
});

describe('retry delays', () => {
  it.each([
    [1, 0, 1000],
    [1, 0.5, 1500],
    [2, 0, 2000],
    [3, 0.9999, 4999],
  ])('attempt %d with spread %d waits %d ms', async (attempt, random, wait) => {
    const { retryDelayMs } = await import('./takes');
    expect(retryDelayMs(attempt, random)).toBe(wait);
  });
});
