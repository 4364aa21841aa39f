import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../../api/types';
import { audioState } from '../../session/store';
import { initialAudioModel } from '../../session/store/model';
import { deferred, TRACK_A, TRACK_B } from '../../session/store/testSupport';
import { button, click, settle, useScreen } from '../../test/dom';
import { fakeServer, refuse, type Routes, type SentRequest } from '../../test/fakeServer';
import { readable } from '../../test/screens';
import { trackNameFor } from './importFlow';
import { PROBLEM_MS, TimelineToolbar } from './TimelineToolbar';

const fake = await vi.hoisted(async () => (await import('../../session/store/testSupport')).createFakeNative());
const queue = await vi.hoisted(async () => (await import('../../session/store/testSupport')).createFakeUploadQueue());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => queue.module);

const PROJECT = 'p1';
const NEW_TRACK = '0b6f3d1e-0000-4000-8000-0000000000ff';
const TRACKS: Track[] = [
  { id: TRACK_A, name: 'Bass' },
  { id: TRACK_B, name: 'Drums' },
];
const PROJECT_INFO = { id: PROJECT, name: 'Night Song', sampleRate: 48000 };

const screen = useScreen();
let sent: SentRequest[];
/** What the server holds: grows with each track made, shrinks with each deleted. */
let serverTracks: Track[];

function serve(extra: Routes = {}): void {
  sent = fakeServer({
    [`GET /projects/${PROJECT}/tracks`]: () => serverTracks,
    [`POST /projects/${PROJECT}/tracks`]: (request: SentRequest) => {
      const track = { id: NEW_TRACK, name: (request.body as { name: string }).name };
      serverTracks = [...serverTracks, track];
      return track;
    },
    [`DELETE /tracks/${NEW_TRACK}`]: () => {
      serverTracks = serverTracks.filter((t) => t.id !== NEW_TRACK);
      return undefined;
    },
    ...extra,
  });
}

const requests = (): string[] => sent.map((r) => `${r.method} ${r.path}`);
/** The banner's text as read out: without its cross. */
function alertText(): string | null {
  const banner = document.querySelector('[role="alert"]');
  return banner === null ? null : readable(banner);
}
const importButton = (): HTMLButtonElement => {
  const found = [...document.querySelectorAll('button')].find((b) => /Import Audio|Importing|Resampling/.test(b.textContent ?? ''));
  if (found === undefined) throw new Error('no import button');
  return found;
};

async function render(): Promise<void> {
  await screen.render(<TimelineToolbar project={PROJECT_INFO} />);
}

/** The native side's answers for picking `path`, a file at `rate`. */
function pickFile(path: string, rate: number): void {
  fake.answers.set('pick_audio_file', () => path);
  fake.answers.set('get_audio_file_info', () => ({ sample_rate: rate, channels: 2, duration_frames: 96000 }));
  fake.answers.set('import_audio_file', () => ({
    take_id: 'take-imp',
    peaks: [0.5],
    peaks_l: [],
    peaks_r: [],
    duration_ms: 2000,
    duration_frames: 96000,
    sample_rate: 48000,
    channels: 2,
    wav_path: '/imports/take-imp.wav',
  }));
}

let confirm: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  fake.reset();
  queue.enqueued.length = 0;
  serverTracks = [...TRACKS];
  localStorage.setItem('auth_token', 'tok-1');
  audioState.setState({ ...initialAudioModel(), projectId: PROJECT, sampleRate: 48000, tracks: TRACKS });
  serve();
  confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('the new track’s name', () => {
  it.each([
    ['/music/Bass Line.wav', 'Bass Line'],
    ['/music/x.FLAC', 'x'],
    ['/music/.wav', 'Imported'],
    ['/music/take.opus', 'take'],
    ['/music/notes.txt.wav', 'notes.txt'],
    ['/music/Room.Ogg', 'Room'],
    ['C:\\Users\\ann\\Keys.wav', 'Keys'],
    ['/music/loop.mp3', 'loop.mp3'],
    ['/music/wav', 'wav'],
  ])('%s → %s', (path, name) => {
    expect(trackNameFor(path)).toBe(name);
  });
});

describe('importing a file', () => {
  const question =
    'Sample Rate Mismatch\n\nThis file is 44100Hz but the project is 48000Hz. Would you like to convert it to 48000Hz?';

  it.each([
    { case: 'at the project’s rate', rate: 48000, accept: true, asked: null, label: 'Importing...', imports: true },
    { case: 'at another rate, converted', rate: 44100, accept: true, asked: question, label: 'Resampling...', imports: true },
    { case: 'at another rate, refused', rate: 44100, accept: false, asked: question, label: null, imports: false },
  ])('$case', async ({ rate, accept, asked, label, imports }) => {
    pickFile('/music/Bass Line.wav', rate);
    confirm.mockReturnValue(accept);
    const reading = deferred();
    const answer = fake.answers.get('import_audio_file');
    fake.answers.set('import_audio_file', async (args) => {
      await reading.promise;
      return answer?.(args);
    });
    await render();

    await click(importButton());
    await settle();

    if (asked === null) expect(confirm).not.toHaveBeenCalled();
    else expect(confirm).toHaveBeenCalledWith(asked);
    if (label !== null) {
      expect(importButton().textContent).toBe(label);
      expect(importButton().disabled).toBe(true);
    }
    await act(async () => reading.resolve());
    await settle();

    expect(importButton().textContent).toBe('Import Audio');
    expect(importButton().disabled).toBe(false);
    expect(alertText()).toBeNull();
    if (!imports) {
      expect(fake.commands()).toEqual(['pick_audio_file', 'get_audio_file_info']);
      expect(requests()).toEqual([]);
      return;
    }
    expect(fake.calls.slice(0, 3)).toEqual([
      { cmd: 'pick_audio_file', args: {} },
      { cmd: 'get_audio_file_info', args: { filePath: '/music/Bass Line.wav' } },
      { cmd: 'import_audio_file', args: { trackId: NEW_TRACK, filePath: '/music/Bass Line.wav', projectSampleRate: 48000 } },
    ]);
    expect(sent[0]).toMatchObject({ method: 'POST', path: `/projects/${PROJECT}/tracks`, body: { name: 'Bass Line' } });
    expect(requests().at(-1)).toBe(`GET /projects/${PROJECT}/tracks`);
    expect(fake.calls.find((c) => c.cmd === 'save_local_take')?.args).toMatchObject({
      projectName: 'Night Song',
      trackName: 'Bass Line',
    });
    const m = audioState.getState();
    expect(m.tracks.map((t) => t.name)).toEqual(['Bass', 'Drums', 'Bass Line']);
    expect(m.activeTakeId[NEW_TRACK]).toBe('take-imp');
  });

  it('does nothing when the picker is closed without a file', async () => {
    fake.answers.set('pick_audio_file', () => null);
    await render();
    await click(importButton());
    await settle();
    expect(fake.commands()).toEqual(['pick_audio_file']);
    expect(requests()).toEqual([]);
    expect(alertText()).toBeNull();
  });

  it.each([
    ['the picker fails', 'pick_audio_file', 'No window to open the dialog in'],
    ['the file cannot be inspected', 'get_audio_file_info', 'Unsupported format'],
  ])('says so when %s, and makes no track', async (_case, cmd, error) => {
    pickFile('/music/a.wav', 48000);
    fake.answers.set(cmd, () => {
      throw error;
    });
    await render();
    await click(importButton());
    await settle();
    expect(alertText()).toBe(`Import failed: ${error}`);
    expect(requests()).toEqual([]);
  });

  describe('when the engine cannot read the file', () => {
    beforeEach(() => {
      pickFile('/music/a.wav', 48000);
      fake.answers.set('import_audio_file', () => {
        throw 'Corrupt header';
      });
    });

    it('removes the track it made, re-reads the list and says why for 6 s', async () => {
      vi.useFakeTimers();
      await render();
      await click(importButton());
      await settle();

      expect(requests()).toEqual([
        `POST /projects/${PROJECT}/tracks`,
        `DELETE /tracks/${NEW_TRACK}`,
        `GET /projects/${PROJECT}/tracks`,
      ]);
      expect(audioState.getState().tracks).toEqual(TRACKS);
      expect(alertText()).toBe('Import failed: Corrupt header');
      expect(importButton().textContent).toBe('Import Audio');

      await act(async () => vi.advanceTimersByTimeAsync(PROBLEM_MS - 100));
      expect(alertText()).toBe('Import failed: Corrupt header');
      await act(async () => vi.advanceTimersByTimeAsync(100));
      expect(alertText()).toBeNull();
    });

    it('still says why when the track cannot be removed', async () => {
      serve({ [`DELETE /tracks/${NEW_TRACK}`]: refuse(500, 'server down') });
      await render();
      await click(importButton());
      await settle();
      expect(requests()).toContain(`DELETE /tracks/${NEW_TRACK}`);
      expect(requests().at(-1)).toBe(`GET /projects/${PROJECT}/tracks`);
      expect(alertText()).toBe('Import failed: Corrupt header');
    });

    it('closes the message with its cross', async () => {
      await render();
      await click(importButton());
      await settle();
      await click(button('Dismiss'));
      expect(alertText()).toBeNull();
    });
  });
});

describe('adding an empty track', () => {
  it.each([
    { case: 'after two tracks', tracks: TRACKS, name: 'Track 3' },
    { case: 'in an empty project', tracks: [], name: 'Track 1' },
  ])('names it after its place $case and re-reads the list', async ({ tracks, name }) => {
    audioState.setState({ tracks });
    serverTracks = [...tracks];
    await render();
    await click(button('+ Add Track'));
    await settle();
    expect(sent).toMatchObject([
      { method: 'POST', path: `/projects/${PROJECT}/tracks`, body: { name } },
      { method: 'GET', path: `/projects/${PROJECT}/tracks` },
    ]);
    expect(audioState.getState().tracks.at(-1)?.name).toBe(name);
  });

  it('says why the server refused', async () => {
    serve({ [`POST /projects/${PROJECT}/tracks`]: refuse(403, 'Only members may add tracks') });
    await render();
    await click(button('+ Add Track'));
    await settle();
    expect(alertText()).toBe('Could not add a track: Only members may add tracks');
  });
});

describe('when the buttons can be used', () => {
  it.each([
    { case: 'normally', listening: false, bridge: true, add: true, importing: true },
    { case: 'while listening to another participant', listening: true, bridge: true, add: false, importing: false },
    { case: 'outside the app window', listening: false, bridge: false, add: true, importing: false },
  ])('$case', async ({ listening, bridge, add, importing }) => {
    fake.bridge.present = bridge;
    audioState.setState({ recording: listening, isRecordingLocally: false });
    await render();
    expect(button('+ Add Track')?.disabled).toBe(!add);
    expect(importButton().disabled).toBe(!importing);
  });
});
