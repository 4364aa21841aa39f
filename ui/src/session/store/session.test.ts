import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../../test/fakeServer';
import { freshStore, journaled, openedStore, PROJECT, projectRoutes, TOKEN } from './testSession';
import { deferred, localTake, TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
const queue = await vi.hoisted(async () => (await import('./testSupport')).createFakeUploadQueue());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => queue.module);

const savedView = {
  positionFrames: 4800,
  clickOn: true,
  clickVolume: 0.5,
  masterVolume: 0.6,
  talkbackReceiveVolume: 0.4,
  loopEnabled: true,
  loopStartFrame: 100,
  loopEndFrame: 200,
  viewStartFrame: 1000,
  viewEndFrame: 9000,
  waveformZoom: 4,
  mutedTracks: { [TRACK_A]: true, [TRACK_B]: false },
  armedTracks: { [TRACK_A]: true },
  trackVolumes: { [TRACK_A]: 1.5 },
  trackInputMonitor: { [TRACK_B]: true },
  mixerOpen: true,
  mixerHeight: 320,
};

beforeEach(() => {
  queue.enqueued.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('opening the session screen', () => {
  it('runs every step in order, restoring the saved view into the engine', async () => {
    const { store } = await freshStore(fake, { playing: true, positionFrame: 9600 });
    fake.answers.set('load_local_takes', () => ({
      takes: [localTake('t-old', TRACK_A), localTake('t-new', TRACK_A, { start_frame: 480 })],
      missing: [{ take_id: 't-gone', track_id: TRACK_B }],
      failed: [],
      recovered: [],
      manifest_problems: [],
    }));
    fake.answers.set('load_view_state', () => savedView);
    fakeServer(journaled(projectRoutes(), fake.journal));

    await store.openSession(PROJECT);

    expect(fake.journal).toEqual([
      `connect ${PROJECT}`,
      `GET /projects/${PROJECT}`,
      'set_manifest_project_info',
      'init_audio_engine',
      'load_local_takes',
      'load_view_state',
      'setTalkbackReceiveVolume 0.4',
      'set_click',
      'set_click_volume',
      'set_master_volume',
      'set_loop_region',
      'set_track_mute',
      'arm_track',
      'set_track_volume',
      'set_track_input_monitor',
      'get_input_channel_count',
      'transport_set_position',
      'set_click_tempo',
      `GET /projects/${PROJECT}/tracks`,
      'sync_project_takes',
      `GET /projects/${PROJECT}/shared-state`,
      'consumeTransportSnapshot',
      'transport_set_position',
      'transport_play',
      'autoMuteTalkback',
      `joinTalkback ${PROJECT}`,
    ]);
    const args = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args('init_audio_engine')).toEqual([{ sampleRate: 48000 }]);
    expect(args('set_click_tempo')).toEqual([{ bpm: 90, numerator: 3, denominator: 4 }]);
    expect(args('set_loop_region')).toEqual([{ enabled: true, startFrame: 100, endFrame: 200 }]);
    expect(args('set_track_mute')).toEqual([{ trackId: TRACK_A, muted: true }]);
    expect(args('sync_project_takes')).toEqual([
      { projectId: PROJECT, trackIds: [TRACK_A, TRACK_B], apiUrl: expect.any(String), authToken: TOKEN },
    ]);

    const m = store.audioState.getState();
    expect(m).toMatchObject({
      initialized: true,
      sampleRate: 48000,
      bpm: 90,
      timeSigNumerator: 3,
      clickOn: true,
      waveformZoom: 0.75, // a saved zoom above 1 is not taken
      mixerOpen: true,
      mixerHeight: 320,
      playing: true,
      positionFrames: 9600,
    });
    expect(m.activeTakeId[TRACK_A]).toBe('t-new');
    expect(m.trackTakes[TRACK_A]?.map((t) => t.takeId)).toEqual(['t-old', 't-new']);
    expect(store.timelineState.getState()).toMatchObject({ viewStartFrame: 1000, viewEndFrame: 9000 });
  });

  it('shows sixteen bars when no view was saved', async () => {
    const { store } = await freshStore(fake);
    fakeServer(projectRoutes());
    await store.openSession(PROJECT);
    // 90 bpm in 3/4 at 48 kHz: 2 s per bar.
    expect(store.timelineState.getState()).toMatchObject({ viewStartFrame: 0, viewEndFrame: 16 * 96000 });
  });

  it('opens without the native side, asking the server only', async () => {
    const { store } = await freshStore(fake);
    fake.bridge.present = false;
    fakeServer(journaled(projectRoutes(), fake.journal));
    await store.openSession(PROJECT);
    expect(fake.calls).toEqual([]);
    expect(store.audioState.getState().initialized).toBe(false);
  });

  it('goes on without talkback when the room cannot be joined', async () => {
    const { store, live } = await freshStore(fake);
    live.ports.links.joinTalkback = () => Promise.reject(new Error('no room'));
    fakeServer(projectRoutes());
    await expect(store.openSession(PROJECT)).resolves.toBeUndefined();
    expect(console.log).toHaveBeenCalledWith('[project] LiveKit not available:', expect.any(Error));
  });

  it('stops opening when the screen was left meanwhile', async () => {
    const { store } = await freshStore(fake);
    const answer = deferred();
    const asked = deferred();
    const routes = projectRoutes();
    fakeServer({
      ...routes,
      [`GET /projects/${PROJECT}`]: async () => {
        asked.resolve();
        await answer.promise;
        return routes[`GET /projects/${PROJECT}`];
      },
    });
    const opening = store.openSession(PROJECT);
    await asked.promise;
    await store.leaveSession();
    answer.resolve();
    await opening;
    expect(fake.commands()).not.toContain('init_audio_engine');
  });

  it('registers no native listeners when left while the engine starts', async () => {
    const { store } = await freshStore(fake);
    const started = deferred();
    fake.answers.set('init_audio_engine', () => started.promise);
    fakeServer(projectRoutes());
    const opening = store.openSession(PROJECT);
    await vi.waitFor(() => expect(fake.commands()).toContain('init_audio_engine'));
    await store.leaveSession();
    started.resolve();
    await opening;
    expect([fake.listening('transport-position'), fake.listening('upload-progress')]).toEqual([0, 0]);
  });

  it('keeps what reading the local takes reported besides the takes', async () => {
    const { store } = await freshStore(fake);
    fake.answers.set('load_local_takes', () => ({
      takes: [localTake('t-ok', TRACK_A)],
      missing: [],
      failed: [{ take_id: 't-bad', track_id: TRACK_B, error: 'load WAV: file is truncated' }, { track_id: TRACK_B }],
      recovered: ['/music/Song/Take_1.wav', 7],
      manifest_problems: ['takes[3]: take skipped, kept in the manifest'],
    }));
    fakeServer(projectRoutes());
    await store.openSession(PROJECT);
    expect(store.audioState.getState().localTakeReport).toEqual({
      failed: [{ takeId: 't-bad', trackId: TRACK_B, error: 'load WAV: file is truncated' }],
      recovered: ['/music/Song/Take_1.wav'],
      manifestProblems: ['takes[3]: take skipped, kept in the manifest'],
    });
  });
});

describe('opening without the server', () => {
  const unreachable = () => vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));

  it('opens a project opened here before from its last copy, with its local takes, until the server answers', async () => {
    const { store } = await freshStore(fake);
    fake.answers.set('load_local_takes', () => ({ takes: [localTake('t-mine', TRACK_A)], missing: [], failed: [], recovered: [], manifest_problems: [] }));
    fakeServer(projectRoutes());
    await store.openSession(PROJECT);
    expect(store.audioState.getState().offline).toBe(false);
    await store.leaveSession();

    unreachable();
    await store.openSession(PROJECT);
    const opened = store.audioState.getState();
    expect(opened).toMatchObject({ initialized: true, offline: true, sampleRate: 48000, bpm: 90, timeSigNumerator: 3 });
    expect(opened.project?.name).toBe('Song');
    expect(opened.tracks.map((t) => t.name)).toEqual(['Bass', 'Drums']);
    expect(opened.activeTakeId[TRACK_A]).toBe('t-mine');

    // The channel connected again: the server's list replaces the copy.
    fakeServer(projectRoutes({ [`GET /projects/${PROJECT}/tracks`]: [{ id: TRACK_A, name: 'Bass (new name)' }] }));
    await store.sessionHandlers.resyncAfterReconnect();
    expect(store.audioState.getState().offline).toBe(false);
    expect(store.audioState.getState().tracks.map((t) => t.name)).toEqual(['Bass (new name)']);
  });

  it('still fails for a project never opened here, and for one the server refuses', async () => {
    const { store } = await freshStore(fake);
    unreachable();
    await expect(store.openSession(PROJECT)).rejects.toThrow(/Could not reach the server/);

    fakeServer(projectRoutes());
    await store.openSession(PROJECT);
    await store.leaveSession();
    // A refusal is the server's answer: the copy does not stand in for it.
    fakeServer(projectRoutes({ [`GET /projects/${PROJECT}`]: new Response('{"error":"Not a member"}', { status: 403 }) }));
    await expect(store.openSession(PROJECT)).rejects.toThrow();
  });
});

describe('the project metre', () => {
  it.each([
    ['4/4', [4, 4]],
    ['6/8', [6, 8]],
    [' 7 / 16 ', [7, 16]],
    ['0/4', [4, 4]],
    ['3', [3, 4]],
    ['x/y', [4, 4]],
    [null, [4, 4]],
  ])('%s is read as %o', async (timeSig, parts) => {
    const { parseTimeSig } = await import('./session');
    expect(parseTimeSig(timeSig)).toEqual(parts);
  });
});

describe('leaving the session screen', () => {
  it('closes the channel, switches monitors off, saves at once and leaves talkback', async () => {
    const { store } = await openedStore(fake, {}, () => fake.answers.set('load_view_state', () => savedView));

    await store.leaveSession();

    expect(fake.journal).toEqual([
      'disconnect',
      'set_track_input_monitor',
      'save_view_state',
      `PUT /projects/${PROJECT}/shared-state`,
      'leaveTalkback',
    ]);
    expect(fake.calls[0]?.args).toEqual({ trackId: TRACK_B, enabled: false });
    const saved = fake.calls[1]?.args['viewState'] as Record<string, unknown>;
    expect(saved['trackInputMonitor']).toEqual({ [TRACK_B]: false });
    expect(fake.listening('transport-position')).toBe(0);
    expect(fake.listening('upload-progress')).toBe(0);
  });

  it('stops and files a recording running here before the channel closes', async () => {
    const { store, live } = await openedStore(fake);
    await store.startRecordingSession();
    fake.journal.length = 0;

    await store.leaveSession();

    expect(fake.journal).toEqual([
      'stop_recording',
      'send stop_recording',
      'stopAudioStreaming',
      'stop_streaming',
      'autoUnmuteTalkback',
      'save_local_take',
      'load_audio_file',
      'disconnect',
      'save_view_state',
      `PUT /projects/${PROJECT}/shared-state`,
      'leaveTalkback',
    ]);
    expect(queue.enqueued.map((r) => r['takeId'])).toEqual(['take-rec']);
    expect(live.settings.at(-1)).toEqual({ type: 'stop_recording' });
    expect(store.audioState.getState().trackTakes[TRACK_A]?.map((t) => t.takeId)).toEqual(['take-rec']);
  });

  it('files the take when only the engine side is cleaned up', async () => {
    const { store } = await openedStore(fake);
    await store.startRecordingSession();
    await store.cleanupAudio();
    expect(fake.commands()).toContain('save_local_take');
    expect(queue.enqueued).toHaveLength(1);
    expect(store.audioState.getState().isRecordingLocally).toBe(false);
  });
});
