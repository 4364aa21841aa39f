import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openedStore, PROJECT } from './testSession';
import { TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
const queue = await vi.hoisted(async () => (await import('./testSupport')).createFakeUploadQueue());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => queue.module);

beforeEach(() => {
  queue.enqueued.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

async function session(view: Record<string, unknown> = {}) {
  return openedStore(fake, {}, () => fake.answers.set('load_view_state', () => ({ armedTracks: { [TRACK_B]: true }, ...view })));
}

describe('starting a recording', () => {
  it.each([
    { name: 'at the playhead', view: { positionFrames: 4800 }, start: 4800 },
    { name: 'at the punch-in when the punch is on', view: { punchEnabled: true, punchInFrame: 9600, punchOutFrame: 19200 }, start: 9600 },
  ])('starts $name, tells the others and streams', async ({ view, start }) => {
    const { store, live } = await session(view);
    fake.answers.set('start_recording', () => ({ take_id: 'take-9', track_id: TRACK_B }));

    await store.startRecordingSession();

    expect(fake.calls).toEqual([
      { cmd: 'start_recording', args: { projectId: PROJECT } },
      { cmd: 'start_stream_sender', args: { sampleRate: 48000 } },
    ]);
    expect(live.settings).toEqual([{ type: 'start_recording', track_id: TRACK_B, start_frame: start }]);
    expect(live.events).toEqual(['autoMuteTalkback', 'startAudioStreaming']);
    expect(store.audioState.getState()).toMatchObject({
      recording: true,
      isRecordingLocally: true,
      playing: true,
      currentTakeId: 'take-9',
      currentRecTrackId: TRACK_B,
      recordingStartFrame: start,
      streamStatus: 'streaming',
    });
  });

  it('shows why it could not start for 5 s and tells nobody', async () => {
    const { store, live } = await session();
    vi.useFakeTimers();
    fake.answers.set('start_recording', () => {
      throw 'Not enough disk space';
    });
    await store.startRecordingSession();
    expect(store.audioState.getState()).toMatchObject({ recording: false, recordingError: 'Not enough disk space' });
    expect(live.settings).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.audioState.getState().recordingError).toBeNull();
  });

  it('records on without a live stream when the sender cannot start', async () => {
    const { store } = await session();
    fake.answers.set('start_stream_sender', () => {
      throw 'Audio engine not initialized';
    });
    await store.startRecordingSession();
    expect(store.audioState.getState()).toMatchObject({ isRecordingLocally: true, streamStatus: 'error' });
  });
});

describe('stopping a recording', () => {
  it('files every loop pass, queues each for upload and shows the last', async () => {
    const { store, live } = await session({ positionFrames: 0 });
    await store.startRecordingSession();
    fake.answers.set('stop_recording', () => ({
      take_id: 'take-rec',
      track_id: TRACK_A,
      duration_frames: 96000,
      start_frame: 0,
      wav_path: '/tmp/take-rec.wav',
      channels: 2,
      takes: [
        { take_id: 'pass-1', track_id: TRACK_A, duration_frames: 48000, start_frame: 0, wav_path: '/tmp/pass-1.wav' },
        { take_id: 'pass-2', track_id: TRACK_A, duration_frames: 48000, start_frame: 0, wav_path: '/tmp/pass-2.wav' },
      ],
    }));
    fake.calls.length = 0;
    live.settings.length = 0;

    await store.stopRecordingSession();

    const saves = fake.calls.filter((c) => c.cmd === 'save_local_take').map((c) => c.args);
    expect(saves).toEqual([
      expect.objectContaining({
        takeId: 'pass-1',
        wavPath: '/tmp/pass-1.wav',
        projectName: 'Song',
        trackName: 'Bass',
        trackNumber: 1,
        channels: 2,
        bpm: 90,
        beatsPerBar: 3,
      }),
      expect.objectContaining({ takeId: 'pass-2', wavPath: '/tmp/pass-2.wav' }),
    ]);
    // The engine plays the file where the manifest put it.
    expect(fake.calls.filter((c) => c.cmd === 'load_audio_file').map((c) => c.args['filePath'])).toEqual([
      '/project/pass-1.wav',
      '/project/pass-2.wav',
    ]);
    const queued = (takeId: string) => ({
      takeId,
      trackId: TRACK_A,
      projectId: PROJECT,
      wavPath: `/project/${takeId}.wav`,
      sampleRate: 48000,
      durationMs: 1000,
      startFrame: 0,
    });
    expect(queue.enqueued).toEqual([queued('pass-1'), queued('pass-2')]);
    expect(live.settings).toEqual([{ type: 'stop_recording' }]);
    const m = store.audioState.getState();
    expect(m).toMatchObject({
      recording: false,
      isRecordingLocally: false,
      playing: false,
      currentTakeId: null,
      streamStatus: 'idle',
    });
    expect(m.trackTakes[TRACK_A]?.map((t) => t.takeId)).toEqual(['pass-1', 'pass-2']);
    expect(m.activeTakeId[TRACK_A]).toBe('pass-2');
  });

  it('files the takes of every track recorded in one pass, each active on its own track', async () => {
    const { store } = await session({ positionFrames: 0 });
    const started = [
      { take_id: 'take-a', track_id: TRACK_A },
      { take_id: 'take-b', track_id: TRACK_B },
    ];
    fake.answers.set('start_recording', () => ({ ...started[0], recordings: started }));
    await store.startRecordingSession();
    expect(store.audioState.getState()).toMatchObject({ currentRecTrackId: TRACK_A, recordingTrackIds: [TRACK_A, TRACK_B] });

    const recording = (takeId: string, trackId: string, channels: number, extra: object = {}) => ({
      take_id: takeId,
      track_id: trackId,
      duration_frames: 48000,
      start_frame: 0,
      wav_path: `/tmp/${takeId}.wav`,
      channels,
      takes: [],
      ...extra,
    });
    const a = recording('take-a', TRACK_A, 1);
    const b = recording('take-b', TRACK_B, 2, { capture_error: 'disk almost full', captured_frames: 48000 });
    fake.answers.set('stop_recording', () => ({ ...a, recordings: [a, b] }));
    await store.stopRecordingSession();

    const saves = fake.calls.filter((c) => c.cmd === 'save_local_take').map((c) => c.args);
    expect(saves).toEqual([
      expect.objectContaining({ takeId: 'take-a', trackId: TRACK_A, channels: 1 }),
      expect.objectContaining({ takeId: 'take-b', trackId: TRACK_B, channels: 2 }),
    ]);
    expect(queue.enqueued.map((q) => [q.takeId, q.trackId])).toEqual([
      ['take-a', TRACK_A],
      ['take-b', TRACK_B],
    ]);
    const m = store.audioState.getState();
    expect(m.activeTakeId[TRACK_A]).toBe('take-a');
    expect(m.activeTakeId[TRACK_B]).toBe('take-b');
    expect(m.recordingTrackIds).toEqual([]);
    expect(m.cutShortTake).toEqual({ takeId: 'take-b', error: 'disk almost full' });
  });

  it('keeps and uploads a take the manifest refused, and says why', async () => {
    const { store } = await session();
    await store.startRecordingSession();
    fake.answers.set('save_local_take', () => {
      throw 'write tmp: No space left on device';
    });

    await store.stopRecordingSession();

    expect(queue.enqueued).toMatchObject([{ takeId: 'take-rec', trackId: TRACK_A, wavPath: '/tmp/take-rec.wav' }]);
    const m = store.audioState.getState();
    expect(m.recordingError).toBe('write tmp: No space left on device');
    expect(m.trackTakes[TRACK_A]?.map((t) => t.wavPath)).toEqual(['/tmp/take-rec.wav']);
    expect(m.activeTakeId[TRACK_A]).toBe('take-rec');
  });

  it.each([
    ['names the take whose capture failed', { capture_error: 'No space left on device', captured_frames: 4800 }, { takeId: 'take-rec', error: 'No space left on device' }],
    ['names none when the capture held', {}, null],
  ])('%s', async (_case, extra, cutShort) => {
    const { store } = await session();
    await store.startRecordingSession();
    const stopped = { take_id: 'take-rec', track_id: TRACK_A, duration_frames: 4800, start_frame: 0, wav_path: '/tmp/take-rec.wav' };
    fake.answers.set('stop_recording', () => ({ ...stopped, channels: 1, takes: [], ...extra }));
    await store.stopRecordingSession();
    expect(store.audioState.getState().cutShortTake).toEqual(cutShort);
  });

  it('leaves the take state even when the engine cannot stop', async () => {
    const { store, live } = await session();
    await store.startRecordingSession();
    fake.answers.set('stop_recording', () => {
      throw 'not recording';
    });
    await store.stopRecordingSession();
    expect(store.audioState.getState()).toMatchObject({ recording: false, isRecordingLocally: false, streamStatus: 'idle' });
    expect(live.events).toContain('stopAudioStreaming');
    expect(queue.enqueued).toEqual([]);
  });
});
