// Stand-ins for the tests of the live connections: a WebSocket the test drives by hand,
// a native side answering from a script, and a recorder of the session store's handlers.

import { vi } from 'vitest';
import { loadBridge } from '../../lib/native';
import { installFakeNative } from '../../test/fakeNative';
import type { SessionHandlers } from '../ports';

export class FakeWebSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static made: FakeWebSocket[] = [];

  readonly url: string;
  readyState = FakeWebSocket.CONNECTING;
  binaryType = 'blob';
  readonly sent: Array<string | Uint8Array> = [];
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;

  constructor(url: string) {
    this.url = url;
    FakeWebSocket.made.push(this);
  }

  send(data: string | Uint8Array): void {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error('InvalidStateError: the socket is not open');
    this.sent.push(data);
  }

  close(code = 1005): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.({ code });
  }

  // What the server and the network do:

  open(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.(new Event('open'));
  }

  receive(data: string | ArrayBuffer | object): void {
    this.onmessage?.({ data: typeof data === 'object' && !(data instanceof ArrayBuffer) ? JSON.stringify(data) : data });
  }

  receiveBytes(bytes: number[]): void {
    this.receive(new Uint8Array(bytes).buffer);
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  drop(code = 1006): void {
    this.close(code);
  }

  /** The text messages sent, parsed. */
  texts(): unknown[] {
    return this.sent.filter((m): m is string => typeof m === 'string').map((m) => JSON.parse(m) as unknown);
  }
}

/** Installs FakeWebSocket as the global WebSocket and forgets the sockets made before. */
export function installFakeWebSocket(): typeof FakeWebSocket.made {
  FakeWebSocket.made = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  return FakeWebSocket.made;
}

/** The newest socket made. */
export function lastSocket(): FakeWebSocket {
  const socket = FakeWebSocket.made.at(-1);
  if (socket === undefined) throw new Error('no socket was opened');
  return socket;
}

export type Answer = { ok: unknown } | { error: string };

export interface FakeBridge {
  /** Every command received, in order. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** The next answers of `cmd`, one per call (a promise answers when it settles); afterwards it answers null. */
  answer(cmd: string, ...answers: Array<Answer | Promise<Answer>>): void;
  /** Delivers a native event, as the window does. */
  emit(event: string, payload: unknown): void;
  /** The arguments of each call of `cmd`. */
  argsOf(cmd: string): Array<Record<string, unknown>>;
}

export async function installFakeBridge(): Promise<FakeBridge> {
  const script = new Map<string, Array<Answer | Promise<Answer>>>();
  const calls: FakeBridge['calls'] = [];
  installFakeNative(async (message) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    calls.push({ cmd, args });
    const next = await script.get(cmd)?.shift();
    return JSON.stringify(next ?? { ok: null });
  });
  await loadBridge();
  return {
    calls,
    answer: (cmd, ...answers) => script.set(cmd, answers),
    emit: (event, payload) => window.__vorlaneEvents?.([[event, payload]]),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

export type HandlerCall = [keyof SessionHandlers, ...unknown[]];

/** Session handlers that record each call; `playing` answers isPlaying. */
export function recordingHandlers(playing = false) {
  const calls: HandlerCall[] = [];
  const record =
    <K extends keyof SessionHandlers>(name: K) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
    };
  const handlers = {
    applyRemoteSessionSetting: vi.fn(async (...args: unknown[]) => record('applyRemoteSessionSetting')(...args)),
    applyRemoteMixAction: vi.fn(async (...args: unknown[]) => record('applyRemoteMixAction')(...args)),
    applyTransportSnapshot: vi.fn(async (...args: unknown[]) => record('applyTransportSnapshot')(...args)),
    exitStreamOnlyMode: vi.fn(record('exitStreamOnlyMode')),
    refreshTracks: vi.fn(record('refreshTracks')),
    downloadNewTake: vi.fn(record('downloadNewTake')),
    resyncAfterReconnect: vi.fn(async () => record('resyncAfterReconnect')()),
    isRecordingLocally: vi.fn(() => false),
    isPlaying: vi.fn(() => playing),
  } satisfies SessionHandlers;
  return { handlers, calls };
}

/** Silences the console; the returned function answers what was written, one text per call. */
export function watchConsole(): () => string[] {
  const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation(() => undefined),
  );
  return () =>
    spies.flatMap((spy) =>
      spy.mock.calls.map((args) =>
        args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? `${a.name}: ${a.message}` : JSON.stringify(a))).join(' '),
      ),
    );
}

/** Lets pending promise callbacks run. */
export const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
