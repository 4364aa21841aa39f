import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../../settings/store';
import { fakeServer, refuse, type Routes, type SentRequest } from '../../test/fakeServer';
import {
  autoMuteTalkback,
  autoUnmuteTalkback,
  connectToTalkbackRoom,
  disconnectFromTalkbackRoom,
  setTalkbackDevice,
  setTalkbackReceiveVolume,
  toggleTalkback,
} from './talkback';
import { listTalkbackDevices, RECORDING_INPUT } from './talkbackDevices';
import { INITIAL_RECEIVE_VOLUME, type TalkbackState, talkbackState } from './talkbackState';
import { type Answer, type FakeBridge, installFakeBridge, settle, watchConsole } from './testSupport';

const TOKEN_ROUTE = 'POST /projects/p1/livekit-token';
const ROOM = 'ws://studio.lan/ws/talkback/p1';
const MIC_MISSING = 'talkback microphone unavailable (Device unavailable); listening only';

let bridge: FakeBridge;
let logs: () => string[];
let sent: SentRequest[];
let issued: number;

/** The server hands out a new token at each request. */
function serve(routes: Routes = {}): void {
  issued = 0;
  sent = fakeServer({ [TOKEN_ROUTE]: () => ({ url: ROOM, token: `jwt-${++issued}` }), ...routes });
}

const commands = () => bridge.calls.map((c) => c.cmd);
const state = () => talkbackState.getState();

/** A room report as the native side sends it. */
function report(status: string, participants: unknown[] = [], microphone = true) {
  return { status, connected: status === 'connected', muted: false, microphone, participants };
}

const me = { user_id: 'u-me', display_name: 'Me', speaking: true, local: true };
const bob = { user_id: 'u-bob', display_name: 'Bob', speaking: true, local: false };
const cy = { user_id: 'u-cy', display_name: 'Cy', speaking: false, local: false };

beforeEach(async () => {
  bridge = await installFakeBridge();
  logs = watchConsole();
  serve();
  useSettingsStore.setState({ talkback_device_id: null });
});

afterEach(async () => {
  await disconnectFromTalkbackRoom();
  talkbackState.setState({ available: true, talkbackReceiveVolume: INITIAL_RECEIVE_VOLUME });
});

describe('joining the room', () => {
  it.each([
    [null, RECORDING_INPUT],
    ['USB Headset', 'USB Headset'],
  ])('with the saved microphone %s joins with %s and the receive volume', async (saved, deviceName) => {
    useSettingsStore.setState({ talkback_device_id: saved });
    await connectToTalkbackRoom('p1');

    expect(sent.map((r) => `${r.method} ${r.path}`)).toEqual([TOKEN_ROUTE]);
    expect(bridge.argsOf('talkback_connect')).toEqual([{ url: ROOM, token: 'jwt-1', deviceName }]);
    expect(bridge.argsOf('talkback_set_volume')).toEqual([{ volume: INITIAL_RECEIVE_VOLUME }]);
    expect(state()).toMatchObject({ available: true, connected: true, talkbackEnabled: true, autoMuted: false });
    expect(logs()).toContain('[livekit] connected to room');
    expect(logs().includes(`[livekit] applied saved talkback device: ${saved}`)).toBe(saved !== null);
  });

  it('says when the room is joined without a microphone', async () => {
    bridge.answer('talkback_connect', { error: MIC_MISSING });
    await connectToTalkbackRoom('p1');

    expect(state()).toMatchObject({ connected: true, microphoneError: MIC_MISSING });
    expect(commands()).toContain('talkback_set_volume');
    expect(logs()).toContain(`[livekit] ${MIC_MISSING}`);
  });

  it.each([
    ['a server without talkback (404)', { [TOKEN_ROUTE]: refuse(404, 'Not Found') }, false],
    ['a server without talkback (501)', { [TOKEN_ROUTE]: refuse(501, 'Not Implemented') }, false],
    ['a failing server', { [TOKEN_ROUTE]: refuse(500, 'boom') }, true],
  ])('with %s leaves talkback off', async (_name, routes, available) => {
    serve(routes);
    await connectToTalkbackRoom('p1');

    expect(commands()).not.toContain('talkback_connect');
    expect(state()).toMatchObject({ available, connected: false });
    expect(logs().some((line) => line.startsWith('[project] LiveKit not available:'))).toBe(true);
  });

  it('says talkback is unavailable without a native side, asking no server', async () => {
    vi.unstubAllGlobals();
    serve();
    await connectToTalkbackRoom('p1');

    expect(sent).toEqual([]);
    expect(state().available).toBe(false);
  });

  it('logs a refused join and leaves the state out of the room', async () => {
    bridge.answer('talkback_connect', { error: 'talkback refused: 403 Not a member of this project' });
    await connectToTalkbackRoom('p1');
    bridge.emit('talkback-state', report('connected', [bob]));

    expect(state()).toMatchObject({ connected: false, talkbackEnabled: false, participants: [] });
    expect(logs()).toContain('[livekit] connect failed: talkback refused: 403 Not a member of this project');
  });
});

describe('the room as reported', () => {
  it.each<{ name: string; choice: 'on' | 'off' | 'auto-muted'; payload: unknown; expected: Partial<TalkbackState> }>([
    {
      name: 'others by name; oneself among the speakers while talking',
      choice: 'on',
      payload: report('connected', [me, bob, cy]),
      expected: { connected: true, microphone: true, participants: ['Bob', 'Cy'], speakingParticipants: { Me: true, Bob: true } },
    },
    {
      name: 'oneself not among the speakers with talkback off',
      choice: 'off',
      payload: report('connected', [me, bob, cy]),
      expected: { participants: ['Bob', 'Cy'], speakingParticipants: { Bob: true } },
    },
    {
      name: 'oneself not among the speakers while auto-muted',
      choice: 'auto-muted',
      payload: report('connected', [me, bob]),
      expected: { speakingParticipants: { Bob: true } },
    },
    {
      name: 'a member without a name by their id; unreadable entries skipped',
      choice: 'on',
      payload: report('connected', [{ user_id: 'u-dee', display_name: '', speaking: true, local: false }, { speaking: true }, 7]),
      expected: { participants: ['u-dee'], speakingParticipants: { 'u-dee': true } },
    },
    {
      name: 'a room reconnecting by itself: nobody there, choices kept',
      choice: 'on',
      payload: report('reconnecting', []),
      expected: { connected: false, participants: [], speakingParticipants: {}, talkbackEnabled: true },
    },
    {
      name: 'no microphone open',
      choice: 'on',
      payload: report('connected', [bob], false),
      expected: { microphone: false, participants: ['Bob'] },
    },
  ])('$name', async ({ choice, payload, expected }) => {
    await connectToTalkbackRoom('p1');
    if (choice === 'off') toggleTalkback();
    if (choice === 'auto-muted') autoMuteTalkback();
    bridge.emit('talkback-state', payload);

    expect(state()).toMatchObject(expected);
  });

  it('takes oneself out of the speakers as soon as talkback is switched off', async () => {
    await connectToTalkbackRoom('p1');
    bridge.emit('talkback-state', report('connected', [me, bob]));
    toggleTalkback();

    expect(state().speakingParticipants).toEqual({ Bob: true });
  });

  it('ignores reports that are not a room state', async () => {
    await connectToTalkbackRoom('p1');
    bridge.emit('talkback-state', report('connected', [bob]));
    bridge.emit('talkback-state', { participants: [] });
    bridge.emit('talkback-state', 'connected');

    expect(state().participants).toEqual(['Bob']);
  });
});

describe('the microphone', () => {
  it.each<{ name: string; steps: Array<() => void>; muted: boolean[]; expected: Partial<TalkbackState> }>([
    { name: 'auto-mutes while talking', steps: [autoMuteTalkback], muted: [true], expected: { talkbackEnabled: true, autoMuted: true } },
    {
      name: 'auto-unmutes after an auto-mute',
      steps: [autoMuteTalkback, autoUnmuteTalkback],
      muted: [true, false],
      expected: { talkbackEnabled: true, autoMuted: false },
    },
    {
      name: 'leaves a microphone the user switched off alone',
      steps: [toggleTalkback, autoMuteTalkback, autoUnmuteTalkback],
      muted: [true],
      expected: { talkbackEnabled: false, autoMuted: false },
    },
    {
      name: 'a toggle while auto-muted switches talkback off',
      steps: [autoMuteTalkback, toggleTalkback],
      muted: [true, true],
      expected: { talkbackEnabled: false, autoMuted: false },
    },
    {
      name: 'toggles off and on',
      steps: [toggleTalkback, toggleTalkback],
      muted: [true, false],
      expected: { talkbackEnabled: true, autoMuted: false },
    },
  ])('$name', async ({ steps, muted, expected }) => {
    await connectToTalkbackRoom('p1');
    for (const step of steps) step();
    await settle();

    expect(bridge.argsOf('talkback_set_muted')).toEqual(muted.map((m) => ({ muted: m })));
    expect(state()).toMatchObject(expected);
  });

  it('is left alone outside a room', async () => {
    autoMuteTalkback();
    toggleTalkback();
    autoUnmuteTalkback();
    await settle();

    expect(commands()).toEqual([]);
    expect(state()).toMatchObject({ talkbackEnabled: false, autoMuted: false });
  });

  it.each([
    ['USB Headset', 'USB Headset'],
    [null, null],
  ])('switches to device %s', async (device, deviceName) => {
    await connectToTalkbackRoom('p1');
    await setTalkbackDevice(device);

    expect(bridge.argsOf('talkback_set_device')).toEqual([{ deviceName }]);
    expect(logs().some((line) => line.startsWith('[livekit] switched talkback device:'))).toBe(true);
  });

  it('says when a device could not be opened', async () => {
    await connectToTalkbackRoom('p1');
    bridge.answer('talkback_set_device', { error: MIC_MISSING });
    await setTalkbackDevice('Broken Mic');

    expect(state().microphoneError).toBe(MIC_MISSING);
    expect(logs()).toContain(`[livekit] failed to switch talkback device: ${MIC_MISSING}`);
  });
});

describe('the receive volume', () => {
  it.each([
    [1.5, 1],
    [-0.2, 0],
    [0.4, 0.4],
  ])('%d is applied as %d', async (asked, applied) => {
    await connectToTalkbackRoom('p1');
    setTalkbackReceiveVolume(asked);
    await settle();

    expect(state().talkbackReceiveVolume).toBe(applied);
    expect(bridge.argsOf('talkback_set_volume').at(-1)).toEqual({ volume: applied });
  });

  it('set before joining is applied on joining', async () => {
    setTalkbackReceiveVolume(0.3);
    expect(commands()).toEqual([]);
    await connectToTalkbackRoom('p1');

    expect(bridge.argsOf('talkback_set_volume')).toEqual([{ volume: 0.3 }]);
  });
});

describe('an expired talkback token', () => {
  it('reported by the room: new credentials, joined again with the choices kept', async () => {
    await connectToTalkbackRoom('p1');
    autoMuteTalkback();
    bridge.emit('talkback-state', report('token-expired'));
    await settle();

    expect(sent).toHaveLength(2);
    expect(bridge.argsOf('talkback_connect').map((a) => a['token'])).toEqual(['jwt-1', 'jwt-2']);
    expect(state()).toMatchObject({ connected: true, talkbackEnabled: true, autoMuted: true });
    // The new native room starts unmuted.
    const rejoined = bridge.calls.slice(commands().lastIndexOf('talkback_connect'));
    expect(rejoined.filter((c) => c.cmd === 'talkback_set_muted').map((c) => c.args)).toEqual([{ muted: true }]);
  });

  it('renewed once per report, not again when the new token is refused too', async () => {
    await connectToTalkbackRoom('p1');
    bridge.emit('talkback-state', report('token-expired'));
    await settle();
    bridge.answer('talkback_connect', { error: 'token-expired' });
    bridge.emit('talkback-state', report('token-expired'));
    await settle();
    bridge.emit('talkback-state', report('token-expired'));
    await settle();

    expect(sent).toHaveLength(3);
    expect(bridge.argsOf('talkback_connect')).toHaveLength(3);
    expect(state()).toMatchObject({ connected: false, talkbackEnabled: false });
    expect(logs()).toContain('[livekit] connect failed: token-expired');
  });

  it.each([
    [[{ error: 'token-expired' }], 2, true],
    [[{ error: 'token-expired' }, { error: 'token-expired' }], 2, false],
  ] as const)('answered to joining (%j) asks for credentials %i times', async (answers, requests, joined) => {
    bridge.answer('talkback_connect', ...answers);
    await connectToTalkbackRoom('p1');

    expect(sent).toHaveLength(requests);
    expect(state().connected).toBe(joined);
  });

  it('leaves the room when no new credentials come', async () => {
    await connectToTalkbackRoom('p1');
    serve({ [TOKEN_ROUTE]: refuse(500, 'boom') });
    bridge.emit('talkback-state', report('token-expired'));
    await settle();

    expect(commands().at(-1)).toBe('talkback_disconnect');
    expect(state()).toMatchObject({ connected: false, available: true });
  });

  it('reported while joining is left to the join', async () => {
    // The native side tells of the refused token while the join is still under way.
    serve({
      [TOKEN_ROUTE]: () => {
        issued += 1;
        if (issued === 2) bridge.emit('talkback-state', report('token-expired'));
        return { url: ROOM, token: `jwt-${issued}` };
      },
    });
    bridge.answer('talkback_connect', { error: 'token-expired' });
    await connectToTalkbackRoom('p1');
    await settle();

    expect(sent).toHaveLength(2);
    expect(state().connected).toBe(true);
  });
});

describe('leaving the room', () => {
  it('leaves the native room and forgets it', async () => {
    await connectToTalkbackRoom('p1');
    bridge.emit('talkback-state', report('connected', [me, bob]));
    await disconnectFromTalkbackRoom();
    bridge.emit('talkback-state', report('connected', [me, bob]));

    expect(commands().at(-1)).toBe('talkback_disconnect');
    expect(state()).toMatchObject({ connected: false, talkbackEnabled: false, participants: [], speakingParticipants: {} });
    expect(logs()).toContain('[livekit] disconnected');
  });

  it('while the credentials are on their way: the room is never joined', async () => {
    let answer: (credentials: object) => void = () => {};
    serve({ [TOKEN_ROUTE]: () => new Promise((resolve) => (answer = resolve)) });
    const joining = connectToTalkbackRoom('p1');
    await settle();
    await disconnectFromTalkbackRoom();
    answer({ url: ROOM, token: 'late' });
    await joining;

    expect(commands()).not.toContain('talkback_connect');
    expect(state().connected).toBe(false);
  });

  it('while joining: the room joined meanwhile is left again', async () => {
    let finish: (answer: Answer) => void = () => {};
    bridge.answer('talkback_connect', new Promise<Answer>((resolve) => (finish = resolve)));
    const joining = connectToTalkbackRoom('p1');
    await settle();
    await disconnectFromTalkbackRoom();
    finish({ ok: null });
    await joining;

    expect(commands()).toEqual(['talkback_connect', 'talkback_disconnect', 'talkback_disconnect']);
    expect(state().connected).toBe(false);
  });

  it('says nothing when never in a room', async () => {
    await disconnectFromTalkbackRoom();

    expect(commands()).toEqual([]);
    expect(logs()).not.toContain('[livekit] disconnected');
  });
});

describe('talkback devices', () => {
  it('lists the recording input first, then the input devices', async () => {
    bridge.answer('list_audio_devices', {
      ok: {
        inputs: [
          { id: 'hw:0', name: 'Built-in Mic', is_default: true, channel_count: 2 },
          { id: 'hw:1', name: 'USB Headset', is_default: false, channel_count: 1 },
        ],
        outputs: [{ id: 'hw:0', name: 'Speakers', is_default: true, channel_count: 2 }],
      },
    });

    expect(await listTalkbackDevices()).toEqual([
      { deviceId: RECORDING_INPUT, label: 'Same as recording input', isDefault: false },
      { deviceId: 'Built-in Mic', label: 'Built-in Mic — Default', isDefault: true },
      { deviceId: 'USB Headset', label: 'USB Headset', isDefault: false },
    ]);
  });

  it('answers an empty list when the devices cannot be listed', async () => {
    bridge.answer('list_audio_devices', { error: 'audio backend failed' });

    expect(await listTalkbackDevices()).toEqual([]);
  });
});
