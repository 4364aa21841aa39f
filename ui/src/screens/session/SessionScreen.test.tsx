import { Route } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../../api/types';
import { type FakeWebSocket, installFakeWebSocket, lastSocket, watchConsole } from '../../session/live/testSupport';
import { audioState } from '../../session/store';
import { TRACK_A, TRACK_B } from '../../session/store/testSupport';
import { useSettingsStore } from '../../settings/store';
import { installFakeNative } from '../../test/fakeNative';
import { fakeServer, refuse, type Routes } from '../../test/fakeServer';
import { project } from '../../test/fixtures';
import {
  button,
  click,
  eventually,
  field,
  hasButton,
  mount,
  pressKey,
  renderAt,
  signInAs,
  text,
  type,
  unmount,
} from '../../test/screens';
import { SessionScreen } from './SessionScreen';

// Every native listener the screen's modules register, counted while registered.
const listening = vi.hoisted(() => new Map<string, number>());
vi.mock('../../lib/native', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/native')>();
  return {
    ...real,
    listen: <T,>(event: string, handler: (payload: T) => void) => {
      listening.set(event, (listening.get(event) ?? 0) + 1);
      const off = real.listen(event, handler);
      let on = true;
      return () => {
        if (on) listening.set(event, (listening.get(event) ?? 1) - 1);
        on = false;
        off();
      };
    },
  };
});

const PROJECT = 'p1';
const OWNER = 'u-owner';
const TRACKS: Track[] = [
  { id: TRACK_A, name: 'Bass' },
  { id: TRACK_B, name: 'Drums' },
];

type Answer = (args: Record<string, unknown>) => unknown;

/** Native commands in the order they came, with socket closes and other marks the tests add. */
let journal: string[];
let answers: Map<string, Answer>;

const DEFAULT_ANSWERS: Record<string, Answer> = {
  load_local_takes: () => ({ takes: [], missing: [], failed: [], recovered: [], manifest_problems: [] }),
  load_view_state: () => ({}),
  get_input_channel_count: () => 2,
  start_recording: () => ({ take_id: 'take-rec', track_id: TRACK_A }),
  sync_project_takes: () => ({ synced_takes: [], total_remote: 0, downloaded: 0, already_local: 0 }),
  list_audio_devices: () => ({ inputs: [], outputs: [] }),
};

function installNative(): void {
  installFakeNative(async (message) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    journal.push(cmd);
    try {
      const answer = (answers.get(cmd) ?? DEFAULT_ANSWERS[cmd])?.(args);
      return JSON.stringify({ ok: (await answer) ?? null });
    } catch (err) {
      return JSON.stringify({ error: String(err) });
    }
  });
}

const emit = (event: string, payload: unknown): void => window.__vorlaneEvents?.([[event, payload]]);

function serve(extra: Routes = {}) {
  return fakeServer({
    [`GET /projects/${PROJECT}`]: project(PROJECT, { name: 'Night Song', owner_id: OWNER }),
    [`GET /projects/${PROJECT}/tracks`]: TRACKS,
    [`GET /projects/${PROJECT}/shared-state`]: {},
    [`PUT /projects/${PROJECT}/shared-state`]: undefined,
    [`POST /projects/${PROJECT}/livekit-token`]: refuse(404),
    ...extra,
  });
}

/** Opens the screen as `userId` and waits for the track rows; the session socket is open. */
async function openScreen(userId = OWNER): Promise<FakeWebSocket> {
  signInAs(userId);
  mount();
  await renderAt(`/projects/${PROJECT}/session`, <Route path="/projects/:id/session" element={<SessionScreen />} />);
  const socket = lastSocket();
  socket.open();
  await eventually(() => expect(field('Track Drums')).toBeTruthy());
  return socket;
}

/** The session settings sent on the socket, by type. */
const sentSettings = (socket: FakeWebSocket): string[] =>
  socket
    .texts()
    .flatMap((m) => {
      const message = m as { type: string; payload: { setting?: { type: string } } };
      return message.type === 'session_setting' && message.payload.setting !== undefined ? [message.payload.setting.type] : [];
    });

/** Another participant starts recording the Bass track. */
async function remoteStartsRecording(socket: FakeWebSocket): Promise<void> {
  socket.receive({ type: 'session_setting', payload: { setting: { type: 'start_recording', track_id: TRACK_A, start_frame: 0 } } });
  await eventually(() => expect(text()).toContain('LISTENING'));
}

async function leaveScreen(): Promise<void> {
  unmount();
  // The leaving runs on after the screen is gone; it ends with the talkback room.
  await eventually(() => expect(audioState.getState().isRecordingLocally).toBe(false));
  await eventually(() => expect([...listening.values()].every((n) => n === 0)).toBe(true));
}

beforeEach(() => {
  // jsdom has no canvas to draw the timeline and the meters on.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  journal = [];
  answers = new Map();
  listening.clear();
  useSettingsStore.setState({ talkback_device_id: null });
  localStorage.setItem('auth_token', 'tok-1');
  installFakeWebSocket();
  installNative();
  serve();
  watchConsole();
});

afterEach(async () => {
  await leaveScreen();
  localStorage.clear();
});

describe('opening', () => {
  it('shows "Loading project..." until the engine runs, then a row with its header per track', async () => {
    let startEngine: () => void = () => {};
    answers.set('init_audio_engine', () => new Promise<null>((resolve) => (startEngine = () => resolve(null))));
    signInAs(OWNER);
    mount();
    await renderAt(`/projects/${PROJECT}/session`, <Route path="/projects/:id/session" element={<SessionScreen />} />);
    await eventually(() => expect(journal).toContain('init_audio_engine'));
    expect(text()).toContain('Loading project...');
    expect(hasButton('Play')).toBe(false);

    startEngine();
    await eventually(() => expect(field('Track Drums')).toBeTruthy());
    expect(text()).not.toContain('Loading project...');
    expect(document.querySelector('h1')?.textContent).toBe('Night Song');
    expect(document.querySelectorAll('[data-testid="track-lane"]')).toHaveLength(2);
    expect(button('Arm Bass').disabled).toBe(false);
    expect(journal.filter((c) => c === 'init_audio_engine')).toHaveLength(1);
  });

  it('shows why the project could not be opened, with a way back, and leaves again', async () => {
    serve({ [`GET /projects/${PROJECT}`]: refuse(404) });
    signInAs(OWNER);
    mount();
    await renderAt(`/projects/${PROJECT}/session`, <Route path="/projects/:id/session" element={<SessionScreen />} />);
    await eventually(() => expect(text()).toContain('This project could not be found.'));
    expect(document.querySelector('a[href="/projects"]')?.textContent).toBe('Back to projects');
    await eventually(() => expect(lastSocket().readyState).toBe(3));
  });

  it.each([
    ['answers 404', refuse(404), 'Talkback unavailable', false],
    ['hands out a room', { url: 'wss://room.example.org', token: 'room-token' }, null, true],
  ])('when the talkback route %s', async (_case, credentials, tag, inRoom) => {
    serve({ [`POST /projects/${PROJECT}/livekit-token`]: credentials });
    await openScreen();
    await eventually(() => expect(hasButton('Talkback on')).toBe(inRoom));
    expect(text().includes('Talkback unavailable')).toBe(tag !== null);
  });
});

describe('talkback controls', () => {
  it('switch the microphone, keep the chosen device in the settings and set the receive level', async () => {
    serve({ [`POST /projects/${PROJECT}/livekit-token`]: { url: 'wss://room.example.org', token: 'room-token' } });
    answers.set('list_audio_devices', () => ({
      inputs: [{ id: 'i1', name: 'Desk Mic', is_default: false, channel_count: 1 }],
      outputs: [],
    }));
    answers.set('set_audio_device_prefs', (args) => ({ talkback_device_id: args['talkbackDeviceId'] }));
    const args: Record<string, unknown[]> = {};
    const record = (cmd: string) => answers.set(cmd, (a) => void (args[cmd] ??= []).push(a));
    for (const cmd of ['talkback_set_device', 'talkback_set_volume', 'talkback_set_muted']) record(cmd);
    await openScreen();
    await eventually(() => expect(field<HTMLSelectElement>('Talkback microphone').options).toHaveLength(2));

    await type(field<HTMLSelectElement>('Talkback microphone'), 'Desk Mic');
    await eventually(() => expect(args['talkback_set_device']).toEqual([{ deviceName: 'Desk Mic' }]));
    expect(journal).toContain('set_audio_device_prefs');
    expect(field<HTMLSelectElement>('Talkback microphone').value).toBe('Desk Mic');

    await type(field('Talkback volume'), '0.3');
    await eventually(() => expect(args['talkback_set_volume']?.at(-1)).toEqual({ volume: 0.3 }));
    expect(audioState.getState().talkbackReceiveVolume).toBe(0.3);

    await click(button('Talkback on'));
    expect(args['talkback_set_muted']?.at(-1)).toEqual({ muted: true });
    expect(hasButton('Talkback off')).toBe(true);
  });
});

describe('transport and recording', () => {
  it('Play plays the engine and tells the others', async () => {
    const socket = await openScreen();
    await click(button('Play'));
    await eventually(() => expect(journal).toContain('transport_play'));
    expect(sentSettings(socket)).toContain('play');
    await eventually(() => expect(hasButton('Pause')).toBe(true));
  });

  it('R records the armed track', async () => {
    const socket = await openScreen();
    await click(button('Arm Bass'));
    await eventually(() => expect(button('Arm Bass').getAttribute('aria-pressed')).toBe('true'));
    await pressKey(document.body, 'r');
    await eventually(() => expect(journal).toContain('start_recording'));
    await eventually(() => expect(text()).toContain('REC'));
    expect(sentSettings(socket)).toContain('start_recording');
  });

  it('while another participant records, the transport, the track controls and Space do nothing', async () => {
    const socket = await openScreen();
    await remoteStartsRecording(socket);
    for (const name of ['Pause', 'Stop', 'Rewind', 'Arm Bass', 'Mute Drums', 'Input Monitor Bass']) {
      expect(button(name).disabled, name).toBe(true);
    }
    const before = journal.length;
    await pressKey(document.body, ' ');
    expect(journal.slice(before).filter((c) => c.startsWith('transport_'))).toEqual([]);
    expect(sentSettings(socket)).not.toContain('stop');
  });

  it.each([
    ['the owner', OWNER, true],
    ['a collaborator', 'u-other', false],
  ])('"End Recording" is offered to %s while listening', async (_who, userId, offered) => {
    const socket = await openScreen(userId);
    expect(hasButton('End Recording')).toBe(false);
    await remoteStartsRecording(socket);
    expect(hasButton('End Recording')).toBe(offered);
    if (!offered) return;

    await click(button('End Recording'));
    await eventually(() => expect(text()).not.toContain('LISTENING'));
    expect(sentSettings(socket)).toContain('stop_recording');
    expect(journal).toContain('set_stream_only');
    expect(button('Play').disabled).toBe(false);
  });
});

describe('mixer and audio settings', () => {
  it('the drawer opened below the tracks sets a volume moved by keyboard, for the engine and the others', async () => {
    const socket = await openScreen();
    expect(document.querySelector('[aria-label="Volume Drums"]')).toBeNull();
    await click(button('Mixer'));
    await pressKey(field('Volume Drums'), 'ArrowUp');
    await eventually(() => expect(journal).toContain('set_track_volume'));
    const mixes = socket.texts().filter((m) => (m as { type: string }).type === 'mix_state');
    expect(mixes).toHaveLength(1);
    expect(field('Volume Drums').getAttribute('aria-valuetext')).toBe('+0.2 dB');
  });

  it('"Audio settings" opens the session\'s device panel, which reads the devices', async () => {
    answers.set('list_audio_devices', () => ({
      inputs: [{ id: 'i1', name: 'Desk Mic', is_default: true, channel_count: 1 }],
      outputs: [],
    }));
    await openScreen();
    journal.length = 0;
    await click(button('Audio settings'));
    await eventually(() => expect(text()).toContain('Desk Mic — Default'));
    expect(journal).toContain('list_audio_devices');
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Audio Settings');
    await click(button('Close'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe('notices', () => {
  it('shows a device failure and the takes that could not be loaded, until dismissed', async () => {
    answers.set('load_local_takes', () => ({
      takes: [],
      missing: [],
      failed: [{ take_id: 'tk-1', track_id: TRACK_B, error: 'load WAV: file is truncated' }],
      recovered: [],
      manifest_problems: [],
    }));
    await openScreen();
    await eventually(() => expect(text()).toContain('Drums: load WAV: file is truncated'));

    emit('audio-device-error', { reason: 'input stream stopped' });
    await eventually(() => expect(text()).toContain('input stream stopped'));
    await click(button('Dismiss: Audio device error'));
    expect(text()).not.toContain('input stream stopped');
    expect(text()).toContain('Drums: load WAV: file is truncated');
  });
});

describe('the timeline toolbar', () => {
  it('imports a file at another rate into a new track after asking about the project’s rate', async () => {
    const NEW_TRACK = '0b6f3d1e-0000-4000-8000-0000000000ff';
    let tracks = TRACKS;
    serve({
      [`GET /projects/${PROJECT}/tracks`]: () => tracks,
      [`POST /projects/${PROJECT}/tracks`]: (request: { body: unknown }) => {
        const made = { id: NEW_TRACK, name: (request.body as { name: string }).name };
        tracks = [...TRACKS, made];
        return made;
      },
    });
    answers.set('pick_audio_file', () => '/music/Organ Take.flac');
    answers.set('get_audio_file_info', () => ({ sample_rate: 44100, channels: 1, duration_frames: 44100 }));
    const imported: Array<Record<string, unknown>> = [];
    answers.set('import_audio_file', (args) => {
      imported.push(args);
      return {
        take_id: 'take-imp',
        peaks: [0.5],
        peaks_l: [],
        peaks_r: [],
        duration_ms: 1000,
        duration_frames: 48000,
        sample_rate: 48000,
        channels: 1,
        wav_path: '/imports/take-imp.wav',
      };
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await openScreen();

    await click(button('Import Audio'));
    await eventually(() => expect(field('Track Organ Take')).toBeTruthy());

    expect(confirm).toHaveBeenCalledWith(
      'Sample Rate Mismatch\n\nThis file is 44100Hz but the project is 48000Hz. Would you like to convert it to 48000Hz?',
    );
    expect(imported).toEqual([{ trackId: NEW_TRACK, filePath: '/music/Organ Take.flac', projectSampleRate: 48000 }]);
    expect(button('Import Audio').disabled).toBe(false);
  });

  it('adds "Track 3" after two tracks and shows its row', async () => {
    let tracks = TRACKS;
    const posted: unknown[] = [];
    serve({
      [`GET /projects/${PROJECT}/tracks`]: () => tracks,
      [`POST /projects/${PROJECT}/tracks`]: (request: { body: unknown }) => {
        posted.push(request.body);
        tracks = [...TRACKS, { id: 'new-track', name: 'Track 3' }];
        return tracks[2];
      },
    });
    await openScreen();
    await click(button('+ Add Track'));
    await eventually(() => expect(field('Track Track 3')).toBeTruthy());
    expect(posted).toEqual([{ name: 'Track 3' }]);
  });
});

describe('leaving', () => {
  it('closes the channel, switches the monitors off, saves the view and leaves the talkback room, in that order', async () => {
    serve({ [`POST /projects/${PROJECT}/livekit-token`]: { url: 'wss://room.example.org', token: 'room-token' } });
    const socket = await openScreen();
    await eventually(() => expect(hasButton('Talkback on')).toBe(true));
    await click(button('Input Monitor Bass'));
    await eventually(() => expect(button('Input Monitor Bass').getAttribute('aria-pressed')).toBe('true'));
    const close = socket.close.bind(socket);
    socket.close = (code?: number) => {
      journal.push('socket closed');
      close(code);
    };
    journal.length = 0;

    await leaveScreen();
    await eventually(() => expect(journal).toContain('talkback_disconnect'));
    const steps = ['socket closed', 'set_track_input_monitor', 'save_view_state', 'talkback_disconnect'];
    expect(journal.filter((entry) => steps.includes(entry))).toEqual(steps);
  });

  it('opened again, listens once for each native event', async () => {
    serve({ [`POST /projects/${PROJECT}/livekit-token`]: { url: 'wss://room.example.org', token: 'room-token' } });
    await openScreen();
    await leaveScreen();
    await openScreen();
    await eventually(() => expect(hasButton('Talkback on')).toBe(true));
    const counts = Object.fromEntries([...listening].filter(([, n]) => n > 0));
    expect(counts).toEqual({ 'transport-position': 1, 'upload-progress': 1, 'talkback-state': 1, 'audio-device-error': 1 });
  });
});
