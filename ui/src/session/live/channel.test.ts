import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthToken, setAuthToken } from '../../api/token';
import { API_URL_OVERRIDE_KEY, initApiBase } from '../../lib/apiBase';
import type { SessionSetting } from '../ports';
import {
  connectToSession,
  consumeTransportSnapshot,
  disconnectFromSession,
  getSessionConnection,
  reconnect,
  sendMixState,
  sendSessionSetting,
} from './channel';
import { type SessionState, sessionState } from './sessionState';
import {
  type FakeWebSocket,
  type HandlerCall,
  installFakeWebSocket,
  lastSocket,
  recordingHandlers,
  settle,
  watchConsole,
} from './testSupport';

const TOKEN = 'tok/en+secret=';

async function useServer(base: string): Promise<void> {
  window.localStorage.setItem(API_URL_OVERRIDE_KEY, base);
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')));
  const quiet = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  await initApiBase();
  quiet.mockRestore();
}

/** Connects to project p1 with recording handlers; the socket is open unless told otherwise. */
function connect(options: { playing?: boolean; open?: boolean } = {}) {
  const recorder = recordingHandlers(options.playing ?? false);
  connectToSession('p1', recorder.handlers);
  const socket = lastSocket();
  if (options.open !== false) socket.open();
  return { ...recorder, socket };
}

let sockets: FakeWebSocket[];

beforeEach(async () => {
  sockets = installFakeWebSocket();
  await useServer('http://studio.lan:8080');
  setAuthToken(TOKEN);
  watchConsole();
});

afterEach(() => {
  disconnectFromSession();
  clearAuthToken();
  window.localStorage.clear();
  vi.useRealTimers();
});

describe('the channel address', () => {
  it.each([
    ['http://studio.lan:8080', `ws://studio.lan:8080/ws/sessions/p%201?token=${encodeURIComponent(TOKEN)}`],
    ['https://vorlane.example/api', `wss://vorlane.example/api/ws/sessions/p%201?token=${encodeURIComponent(TOKEN)}`],
  ])('on %s is %s', async (base, address) => {
    await useServer(base);
    connectToSession('p 1', recordingHandlers().handlers);
    expect(lastSocket().url).toBe(address);
  });

  it('opens nothing while nobody is signed in', () => {
    clearAuthToken();
    connectToSession('p1', recordingHandlers().handlers);
    expect(sockets).toHaveLength(0);
    expect(getSessionConnection()).toBeNull();
  });

  it('never writes the address or the token to the console', async () => {
    vi.useFakeTimers();
    const logs = watchConsole();
    const { socket } = connect();
    socket.receive('not json');
    socket.drop();
    // The browser's own error text names the address it refused.
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string) {
          throw new SyntaxError(`The URL '${url}' is invalid.`);
        }
      },
    );
    for (let attempt = 0; attempt < 6; attempt++) vi.advanceTimersByTime(16_000);
    disconnectFromSession();

    const written = logs();
    expect(written.some((line) => line.includes('p1'))).toBe(true);
    for (const line of written) {
      expect(line).not.toContain(TOKEN);
      expect(line).not.toContain(encodeURIComponent(TOKEN));
      expect(line).not.toContain('ws://');
    }
  });
});

const alice = { type: 'participant_joined', payload: { user_id: 'u-a', display_name: 'Alice' } };
const bob = { type: 'participant_joined', payload: { user_id: 'u-b', display_name: 'Bob' } };
const play: SessionSetting = { type: 'play', position_frames: 480 };
const mute = { type: 'mute', muted: true };

interface DispatchCase {
  name: string;
  messages: unknown[];
  playing?: boolean;
  calls?: HandlerCall[];
  state?: Partial<SessionState>;
}

describe('messages from the server', () => {
  it.each<DispatchCase>([
    {
      name: 'participants join, and a known one is renamed',
      messages: [alice, bob, { type: 'participant_joined', payload: { user_id: 'u-a', display_name: 'Ali' } }],
      state: {
        participants: [
          { user_id: 'u-a', display_name: 'Ali' },
          { user_id: 'u-b', display_name: 'Bob' },
        ],
      },
    },
    {
      name: 'a participant leaves',
      messages: [alice, bob, { type: 'participant_left', payload: { user_id: 'u-a' } }],
      state: { participants: [{ user_id: 'u-b', display_name: 'Bob' }] },
    },
    {
      name: 'the controller is named from the participants',
      messages: [alice, { type: 'control_changed', payload: { controller_id: 'u-a' } }],
      state: { controllerId: 'u-a', controllerName: 'Alice' },
    },
    {
      name: 'an unknown controller is named by its id',
      messages: [{ type: 'control_changed', payload: { controller_id: 'u-x' } }],
      state: { controllerId: 'u-x', controllerName: 'u-x' },
    },
    {
      name: 'control is released',
      messages: [alice, { type: 'control_changed', payload: { controller_id: 'u-a' } }, { type: 'control_released', payload: {} }],
      state: { controllerId: null, controllerName: null },
    },
    { name: 'the session starts', messages: [{ type: 'session_started', payload: {} }], state: { isConnected: true } },
    {
      name: 'the session ends',
      messages: [{ type: 'session_started', payload: {} }, { type: 'session_ended', payload: {} }],
      state: { isConnected: false },
    },
    { name: 'tracks change', messages: [{ type: 'tracks_changed', payload: {} }], calls: [['refreshTracks']] },
    {
      name: "another participant's mix action",
      messages: [{ type: 'mix_state', payload: { track_id: 't1', action: mute, nonce: '1-1' } }],
      calls: [['applyRemoteMixAction', 't1', mute]],
    },
    {
      name: "another participant's session setting",
      messages: [{ type: 'session_setting', payload: { setting: play, nonce: '1-1' } }],
      calls: [['applyRemoteSessionSetting', play]],
    },
    {
      name: 'a state sync drops absent participants and corrects the controller',
      messages: [
        alice,
        bob,
        {
          type: 'state_sync',
          payload: { controller_id: 'u-b', participant_ids: ['u-b'], is_playing: false, position_frame: 0 },
        },
      ],
      state: { participants: [{ user_id: 'u-b', display_name: 'Bob' }], controllerId: 'u-b', controllerName: 'Bob' },
    },
    {
      name: 'a state sync that says playing while stopped here applies the transport',
      messages: [{ type: 'state_sync', payload: { controller_id: null, participant_ids: [], is_playing: true, position_frame: 9600 } }],
      calls: [['applyTransportSnapshot', true, 9600]],
    },
    {
      name: 'a state sync that says stopped while playing here applies the transport',
      playing: true,
      messages: [{ type: 'state_sync', payload: { controller_id: null, participant_ids: [], is_playing: false, position_frame: 0 } }],
      calls: [['applyTransportSnapshot', false, 0]],
    },
    {
      name: 'a state sync that agrees with the local transport leaves it',
      playing: true,
      messages: [{ type: 'state_sync', payload: { controller_id: null, participant_ids: [], is_playing: true, position_frame: 5 } }],
      calls: [],
    },
    {
      name: 'a take proxy ready: re-read the tracks and download it',
      messages: [{ type: 'take_upload_status_changed', payload: { take_id: 'k1', track_id: 't1', status: 'proxy_ready' } }],
      calls: [['refreshTracks'], ['downloadNewTake', 'k1', 't1']],
    },
    {
      name: 'a take ready: re-read the tracks only',
      messages: [{ type: 'take_upload_status_changed', payload: { take_id: 'k1', track_id: 't1', status: 'ready' } }],
      calls: [['refreshTracks']],
    },
    {
      name: 'other take statuses, transport updates and unknown types are ignored',
      messages: [
        { type: 'take_upload_status_changed', payload: { take_id: 'k1', track_id: 't1', status: 'uploading' } },
        { type: 'transport_update', payload: { playing: true } },
        { type: 'constructor', payload: {} },
        { type: 'mix_state', payload: { track_id: 't1', action: 'mute', nonce: '1-1' } },
      ],
      calls: [],
    },
  ])('$name', async ({ messages, playing, calls = [], state = {} }) => {
    watchConsole();
    const { socket, calls: made } = connect({ playing: playing ?? false });
    for (const message of messages) socket.receive(message as object);
    await settle();

    expect(made).toEqual(calls);
    expect(sessionState.getState()).toMatchObject(state);
  });

  it('logs unparsable text and goes on', async () => {
    const logs = watchConsole();
    const { socket, calls } = connect();
    socket.receive('{"type": "tracks_changed"');
    socket.receive({ type: 'tracks_changed', payload: {} });
    await settle();

    expect(logs().filter((line) => line.startsWith('Failed to parse WS message:'))).toHaveLength(1);
    expect(calls).toEqual([['refreshTracks']]);
  });

  it('ignores a participant who left and whose join arrives within 5 s, but not later', () => {
    vi.useFakeTimers();
    const { socket } = connect();
    socket.receive(alice);
    socket.receive({ type: 'participant_left', payload: { user_id: 'u-a' } });
    vi.advanceTimersByTime(4_999);
    socket.receive(alice);
    expect(sessionState.getState().participants).toEqual([]);

    vi.advanceTimersByTime(1);
    socket.receive(alice);
    expect(sessionState.getState().participants).toEqual([{ user_id: 'u-a', display_name: 'Alice' }]);
  });

  it('applies remote changes one after another, in arrival order', async () => {
    const { socket, handlers } = connect();
    const order: string[] = [];
    let finishFirst = () => {};
    handlers.applyRemoteSessionSetting.mockImplementationOnce(async (setting: unknown) => {
      order.push(`start ${(setting as SessionSetting).type}`);
      await new Promise<void>((resolve) => (finishFirst = resolve));
      order.push(`end ${(setting as SessionSetting).type}`);
    });
    handlers.applyRemoteSessionSetting.mockImplementationOnce(async (setting: unknown) => {
      order.push(`start ${(setting as SessionSetting).type}`);
    });
    socket.receive({ type: 'session_setting', payload: { setting: { type: 'set_position', frame: 10 }, nonce: '1-1' } });
    socket.receive({ type: 'session_setting', payload: { setting: play, nonce: '1-2' } });
    await settle();
    expect(order).toEqual(['start set_position']);

    finishFirst();
    await settle();
    expect(order).toEqual(['start set_position', 'end set_position', 'start play']);
  });

  it('goes on applying after a remote change failed', async () => {
    const logs = watchConsole();
    const { socket, handlers, calls } = connect();
    handlers.applyRemoteMixAction.mockRejectedValueOnce('no such track');
    socket.receive({ type: 'mix_state', payload: { track_id: 't9', action: mute, nonce: '1-1' } });
    socket.receive({ type: 'mix_state', payload: { track_id: 't1', action: mute, nonce: '1-2' } });
    await settle();

    expect(calls).toEqual([['applyRemoteMixAction', 't1', mute]]);
    expect(logs()).toContain('[session] applying a remote change failed: no such track');
  });

  it('keeps the transport snapshot for one reading', () => {
    const { socket } = connect();
    expect(consumeTransportSnapshot()).toBeNull();
    socket.receive({ type: 'transport_snapshot', payload: { playing: true, position_frame: 44100 } });

    expect(consumeTransportSnapshot()).toEqual({ playing: true, positionFrame: 44100 });
    expect(consumeTransportSnapshot()).toBeNull();
  });
});

describe('sending', () => {
  it('sends settings and mix actions with a fresh nonce each', () => {
    const { socket } = connect();

    expect(sendSessionSetting(play)).toBe(true);
    expect(sendMixState('t1', mute)).toBe(true);

    const [setting, mix] = socket.texts() as Array<{ type: string; payload: Record<string, unknown> }>;
    expect(setting).toEqual({ type: 'session_setting', payload: { setting: play, nonce: expect.stringMatching(/^\d+-\d+$/) } });
    expect(mix).toEqual({ type: 'mix_state', payload: { track_id: 't1', action: mute, nonce: expect.stringMatching(/^\d+-\d+$/) } });
    expect(setting?.payload['nonce']).not.toBe(mix?.payload['nonce']);
  });

  it('drops its own echo for 30 s, then treats it as anyone else’s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const logs = watchConsole();
    const { socket, calls } = connect();
    sendSessionSetting(play);
    sendMixState('t1', mute);
    const echoes = socket.texts() as object[];

    vi.setSystemTime(Date.now() + 29_999);
    for (const echo of echoes) socket.receive(echo);
    await settle();
    expect(calls).toEqual([]);
    expect(logs()).toContain('[session] ignoring own session_setting: play');

    vi.setSystemTime(Date.now() + 1);
    for (const echo of echoes) socket.receive(echo);
    await settle();
    expect(calls).toEqual([
      ['applyRemoteSessionSetting', play],
      ['applyRemoteMixAction', 't1', mute],
    ]);
  });

  it.each([
    ['before the socket opens', () => connect({ open: false })],
    ['after the channel closed', () => (connect(), disconnectFromSession())],
    ['without any channel', () => undefined],
  ])('fails %s, with a warning', (_when, arrange) => {
    const logs = watchConsole();
    arrange();

    expect(sendSessionSetting(play)).toBe(false);
    expect(sendMixState('t1', mute)).toBe(false);
    expect(logs()).toEqual(
      expect.arrayContaining([
        '[session] sendSessionSetting failed — WebSocket not open',
        '[session] sendMixState failed — WebSocket not open',
      ]),
    );
  });
});

describe('the channel over its life', () => {
  it('mirrors its status and catches up on takes after reconnecting, not after the first open', async () => {
    vi.useFakeTimers();
    const logs = watchConsole();
    const { socket, calls } = connect({ open: false });
    expect(sessionState.getState().wsStatus).toBe('disconnected');
    socket.open();
    expect(sessionState.getState().wsStatus).toBe('connected');
    expect(calls).toEqual([]);

    socket.drop();
    expect(sessionState.getState().wsStatus).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(1000);
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(0);

    expect(sessionState.getState().wsStatus).toBe('connected');
    expect(calls).toEqual([['refreshTracks'], ['resyncAfterReconnect']]);
    expect(logs()).toContain('[session] reconnected — syncing takes to catch up');
  });

  it('logs a failed catch-up', async () => {
    vi.useFakeTimers();
    const logs = watchConsole();
    const { socket, handlers } = connect();
    handlers.resyncAfterReconnect.mockRejectedValueOnce(new Error('offline'));
    socket.drop();
    await vi.advanceTimersByTimeAsync(1000);
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(0);

    expect(logs()).toContain('[session] reconnect sync failed: Error: offline');
  });

  it('can be reconnected by hand after giving up, and then catches up', async () => {
    vi.useFakeTimers();
    watchConsole();
    const { calls } = connect();
    for (let attempt = 0; attempt <= 5; attempt++) {
      lastSocket().drop();
      await vi.advanceTimersByTimeAsync(16_000);
    }
    expect(sessionState.getState().wsStatus).toBe('disconnected');
    expect(sockets).toHaveLength(6);

    reconnect();
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(0);

    expect(sockets).toHaveLength(7);
    expect(sessionState.getState().wsStatus).toBe('connected');
    expect(calls).toEqual([['refreshTracks'], ['resyncAfterReconnect']]);
  });

  it('forgets everything when closed by the interface', () => {
    const { socket } = connect();
    socket.receive(alice);
    socket.receive({ type: 'session_started', payload: {} });
    socket.receive({ type: 'transport_snapshot', payload: { playing: true, position_frame: 1 } });
    disconnectFromSession();

    expect(sessionState.getState()).toEqual({
      participants: [],
      controllerId: null,
      controllerName: null,
      isConnected: false,
      wsStatus: 'disconnected',
    });
    expect(getSessionConnection()).toBeNull();
    expect(consumeTransportSnapshot()).toBeNull();
  });

  it('closes the previous channel when another project connects', () => {
    const first = connect().socket;
    connectToSession('p2', recordingHandlers().handlers);

    expect(first.readyState).toBe(3);
    expect(lastSocket().url).toContain('/ws/sessions/p2?');
  });
});
