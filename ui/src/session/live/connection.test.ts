import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionConnection, type WsStatus } from './connection';
import { FakeWebSocket, installFakeWebSocket, lastSocket, watchConsole } from './testSupport';

const ADDRESS = 'ws://studio.lan/ws/sessions/p1?token=t';

let sockets: FakeWebSocket[];
let statuses: WsStatus[];

function connection(address: () => string | null = () => ADDRESS): SessionConnection {
  const made = new SessionConnection(address);
  made.onStatusChange((status) => statuses.push(status));
  return made;
}

/** Drops each socket before it opens until the connection gives up; answers when each was made. */
function failUntilGivenUp(): number[] {
  const madeAt = [Date.now()];
  for (let guard = 0; guard < 10; guard++) {
    lastSocket().drop();
    if (statuses.at(-1) === 'disconnected') return madeAt;
    vi.advanceTimersToNextTimer();
    madeAt.push(Date.now());
  }
  throw new Error('the connection never gave up');
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = installFakeWebSocket();
  statuses = [];
  watchConsole();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('reconnecting after an unexpected close', () => {
  it('tries again after 1, 2, 4, 8 and 16 s, then gives up for good', () => {
    connection().connect();

    const madeAt = failUntilGivenUp();
    const waits = madeAt.slice(1).map((at, i) => at - (madeAt[i] ?? 0));

    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000]);
    expect(statuses.at(-1)).toBe('disconnected');
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(6);
  });

  it('counts afresh after a successful open', () => {
    connection().connect();
    lastSocket().drop();
    vi.advanceTimersByTime(1000);
    lastSocket().drop();
    vi.advanceTimersByTime(2000);
    lastSocket().open();
    expect(statuses.at(-1)).toBe('connected');

    lastSocket().drop();
    vi.advanceTimersByTime(999);
    expect(sockets).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(4);
  });

  it('closes the socket on an error and reconnects', () => {
    connection().connect();
    lastSocket().open();
    lastSocket().fail();

    expect(statuses).toEqual(['connected', 'reconnecting']);
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(2);
  });

  it('does not reconnect after the server removed the user from the project', () => {
    connection().connect();
    lastSocket().open();
    lastSocket().drop(4403);

    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(statuses).toEqual(['connected', 'disconnected']);
  });

  it('starts over on reconnect() after giving up, and not while it is still trying', () => {
    const channel = connection();
    channel.connect();
    lastSocket().drop();
    channel.reconnect();
    expect(sockets).toHaveLength(1);

    failUntilGivenUp();
    channel.reconnect();
    expect(sockets).toHaveLength(7);
    expect(statuses.at(-1)).toBe('reconnecting');
    lastSocket().open();
    expect(statuses.at(-1)).toBe('connected');
  });

  it('stays closed when closed by the interface', () => {
    const channel = connection();
    channel.connect();
    lastSocket().open();
    const socket = lastSocket();
    channel.close();

    vi.advanceTimersByTime(60_000);
    expect(socket.readyState).toBe(FakeWebSocket.CLOSED);
    expect(sockets).toHaveLength(1);
    expect(statuses).toEqual(['connected', 'disconnected']);
    channel.reconnect();
    expect(sockets).toHaveLength(1);
  });

  it('cancels a pending attempt when closed by the interface', () => {
    const channel = connection();
    channel.connect();
    lastSocket().drop();
    channel.close();

    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });

  it('asks for the address at every attempt and stays closed when there is none', () => {
    let address: string | null = ADDRESS;
    connection(() => address).connect();
    address = null;
    lastSocket().drop();
    vi.advanceTimersByTime(1000);

    expect(sockets).toHaveLength(1);
    expect(statuses.at(-1)).toBe('disconnected');
  });
});

describe('messages', () => {
  it('passes parsed text to the message handlers and bytes to the binary handlers', () => {
    const channel = connection();
    const texts: unknown[] = [];
    const binaries: number[][] = [];
    const binary = (bytes: Uint8Array) => binaries.push([...bytes]);
    channel.onMessage((m) => texts.push(m));
    channel.onBinaryMessage(binary);
    channel.connect();
    const socket = lastSocket();
    socket.open();

    expect(socket.binaryType).toBe('arraybuffer');
    socket.receive({ type: 'tracks_changed', payload: {} });
    socket.receiveBytes([0, 0, 0, 7, 1, 2]);
    channel.offBinaryMessage(binary);
    socket.receiveBytes([0, 0, 0, 8, 1]);

    expect(texts).toEqual([{ type: 'tracks_changed', payload: {} }]);
    expect(binaries).toEqual([[0, 0, 0, 7, 1, 2]]);
  });

  it('sends only while open', () => {
    const logs = watchConsole();
    const channel = connection();
    channel.connect();
    const socket = lastSocket();

    expect(channel.send({ type: 'a' })).toBe(false);
    expect(channel.sendBinary(new Uint8Array([1, 2, 3, 4, 5]))).toBe(false);
    socket.open();
    expect(channel.send({ type: 'b' })).toBe(true);
    expect(channel.sendBinary(new Uint8Array([1, 2, 3, 4, 5]))).toBe(true);

    expect(socket.sent).toEqual(['{"type":"b"}', new Uint8Array([1, 2, 3, 4, 5])]);
    expect(logs()).toEqual(['[ws] send skipped — not connected']);
  });

  it('reports a send that throws as failed', () => {
    const logs = watchConsole();
    const channel = connection();
    channel.connect();
    const socket = lastSocket();
    socket.open();
    socket.send = () => {
      throw new Error('buffer full');
    };

    expect(channel.send({ type: 'a' })).toBe(false);
    expect(channel.sendBinary(new Uint8Array([1, 2, 3, 4, 5]))).toBe(false);
    expect(logs()).toEqual(['[ws] send failed Error: buffer full', '[ws] sendBinary failed Error: buffer full']);
  });
});
