import { beforeEach, describe, expect, it, vi } from 'vitest';
import { openedStore, PROJECT } from './testSession';
import { localTake, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
const queue = await vi.hoisted(async () => (await import('./testSupport')).createFakeUploadQueue());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => queue.module);

// Not in the opened project's track list yet: the server just made it.
const NEW_TRACK = '0b6f3d1e-0000-4000-8000-0000000000ff';
const NAMES = { projectName: 'Song', trackName: 'Bass Line' };

const imported = {
  take_id: 'take-imp',
  peaks: [0.1, 0.9],
  peaks_l: [0.2, 0.8],
  peaks_r: [0.3, 0.7],
  duration_ms: 2000,
  duration_frames: 96000,
  sample_rate: 48000,
  channels: 2,
  wav_path: '/imports/take-imp.wav',
};

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  queue.enqueued.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

async function session() {
  const opened = await openedStore(fake);
  fake.answers.set('import_audio_file', () => imported);
  return opened;
}

describe('importing an audio file into a new track', () => {
  it('reads the file, files it in the manifest with its overview and queues it for upload', async () => {
    const { store } = await session();

    await store.importTrackAudio(NEW_TRACK, PROJECT, 48000, '/music/Bass Line.wav', NAMES);

    const calls = fake.calls.filter((c) => c.cmd !== 'save_view_state');
    expect(calls).toEqual([
      { cmd: 'import_audio_file', args: { trackId: NEW_TRACK, filePath: '/music/Bass Line.wav', projectSampleRate: 48000 } },
      {
        cmd: 'save_local_take',
        args: {
          projectId: PROJECT,
          takeId: 'take-imp',
          trackId: NEW_TRACK,
          wavPath: '/imports/take-imp.wav',
          startFrame: 0,
          durationFrames: 96000,
          sampleRate: 48000,
          projectName: 'Song',
          trackName: 'Bass Line',
          // Two tracks are open; the new one comes after them.
          trackNumber: 3,
          bpm: 90,
          beatsPerBar: 3,
          channels: 2,
          peaks: [0.1, 0.9],
          peaksL: [0.2, 0.8],
          peaksR: [0.3, 0.7],
        },
      },
    ]);
    expect(queue.enqueued).toEqual([
      {
        takeId: 'take-imp',
        trackId: NEW_TRACK,
        projectId: PROJECT,
        // Where the manifest filed it (the stand-in files every take under /project).
        wavPath: '/project/take-imp.wav',
        sampleRate: 48000,
        durationMs: 2000,
        startFrame: 0,
      },
    ]);
  });

  it('shows the file as the track’s active take from the start', async () => {
    const { store } = await session();

    await store.importTrackAudio(NEW_TRACK, PROJECT, 48000, '/music/a.wav', NAMES);

    const m = store.audioState.getState();
    expect(m.activeTakeId[NEW_TRACK]).toBe('take-imp');
    expect(m.trackTakes[NEW_TRACK]?.map((t) => t.takeId)).toEqual(['take-imp']);
    expect(m.trackWaveforms[NEW_TRACK]).toEqual({
      peaks: [0.1, 0.9],
      peaksL: [0.2, 0.8],
      peaksR: [0.3, 0.7],
      channels: 2,
      durationMs: 2000,
      durationFrames: 96000,
      sampleRate: 48000,
      startFrame: 0,
    });
  });

  it('follows the file to where the manifest filed it: the take, its later loads and its upload', async () => {
    const { store } = await session();
    const filedPath = '/music/Song/recordings/Bass Line_1.wav';
    fake.answers.set('save_local_take', () => localTake('take-imp', NEW_TRACK, { wav_path: filedPath }));

    await store.importTrackAudio(NEW_TRACK, PROJECT, 48000, '/music/Bass Line.wav', NAMES);

    const m = store.audioState.getState();
    expect(m.trackTakes[NEW_TRACK]?.map((t) => t.wavPath)).toEqual([filedPath]);
    expect(m.trackWaveforms[NEW_TRACK]?.peaks).toEqual([0.1, 0.9]);
    expect(queue.enqueued).toMatchObject([{ takeId: 'take-imp', wavPath: filedPath }]);
  });

  it('keeps, shows and uploads the file from where the import put it when the manifest refuses it', async () => {
    const { store } = await session();
    fake.answers.set('save_local_take', () => {
      throw 'manifest locked';
    });

    await expect(store.importTrackAudio(NEW_TRACK, PROJECT, 48000, '/music/a.wav', NAMES)).resolves.toMatchObject({
      wavPath: '/imports/take-imp.wav',
    });

    const m = store.audioState.getState();
    expect(m.activeTakeId[NEW_TRACK]).toBe('take-imp');
    expect(m.trackTakes[NEW_TRACK]?.map((t) => t.wavPath)).toEqual(['/imports/take-imp.wav']);
    expect(queue.enqueued).toMatchObject([{ takeId: 'take-imp', wavPath: '/imports/take-imp.wav' }]);
    expect(m.recordingError).toBeNull();
    expect(errors).toHaveBeenCalledWith(expect.stringContaining('save_local_take failed'), 'manifest locked');
  });

  it('numbers an existing track by its place in the list', async () => {
    const { store } = await session();
    await store.importTrackAudio(TRACK_B, PROJECT, 48000, '/music/a.wav', NAMES);
    expect(fake.calls.find((c) => c.cmd === 'save_local_take')?.args['trackNumber']).toBe(2);
  });

  it('rejects with the engine’s text and files nothing when the file cannot be read', async () => {
    const { store } = await session();
    fake.answers.set('import_audio_file', () => {
      throw 'Unsupported format: mp3';
    });

    await expect(store.importTrackAudio(NEW_TRACK, PROJECT, 48000, '/music/a.mp3', NAMES)).rejects.toThrow(
      'Unsupported format: mp3',
    );

    expect(fake.commands()).toEqual(['import_audio_file']);
    expect(queue.enqueued).toEqual([]);
    expect(store.audioState.getState().trackTakes[NEW_TRACK]).toBeUndefined();
  });
});
