import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthToken, setAuthToken } from '../../api/token';
import { connectToSession, disconnectFromSession } from './channel';
import { startAudioReceiving, startAudioStreaming, stopAudioStreaming } from './stream';
import { talkbackState } from './talkbackState';
import {
  type FakeBridge,
  type FakeWebSocket,
  installFakeBridge,
  installFakeWebSocket,
  lastSocket,
  recordingHandlers,
  watchConsole,
} from './testSupport';

let bridge: FakeBridge;
let socket: FakeWebSocket;
let recorder: ReturnType<typeof recordingHandlers>;
let logs: () => string[];

beforeEach(async () => {
  bridge = await installFakeBridge();
  installFakeWebSocket();
  logs = watchConsole();
  setAuthToken('t');
  recorder = recordingHandlers();
  connectToSession('p1', recorder.handlers);
  socket = lastSocket();
  socket.open();
});

afterEach(() => {
  stopAudioStreaming();
  disconnectFromSession();
  clearAuthToken();
  vi.useRealTimers();
});

/** Lets the bridge attach listeners and answer commands. */
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('sending the live stream', () => {
  it('sends each "stream-audio-out" packet as one binary message', async () => {
    vi.useFakeTimers();
    startAudioStreaming();
    await flush();
    bridge.emit('stream-audio-out', [0, 0, 0, 3, 252, 255, 254]);
    bridge.emit('stream-audio-out', [0, 0, 0, 4, 1]);

    expect(socket.sent).toEqual([new Uint8Array([0, 0, 0, 3, 252, 255, 254]), new Uint8Array([0, 0, 0, 4, 1])]);
    expect(talkbackState.getState().streaming).toBe(true);
  });

  it('stops sending when stopped', async () => {
    vi.useFakeTimers();
    startAudioStreaming();
    await flush();
    stopAudioStreaming();
    bridge.emit('stream-audio-out', [0, 0, 0, 3, 1]);

    expect(socket.sent).toEqual([]);
    expect(talkbackState.getState().streaming).toBe(false);
  });
});

describe('receiving the live stream', () => {
  it.each([
    [[0, 0, 0, 1, 9, 8], 1, [9, 8]],
    [[1, 2, 3, 4, 7], 0x01020304, [7]],
    [[255, 255, 255, 255, 0, 1, 2], 0xffffffff, [0, 1, 2]],
  ])('passes %j on as sequence %i with data %j', async (bytes, sequence, data) => {
    vi.useFakeTimers();
    startAudioReceiving();
    socket.receiveBytes(bytes);
    await flush();

    expect(bridge.argsOf('stream_audio_in')).toEqual([{ sequence, data }]);
  });

  it('ignores messages too short to hold a packet', async () => {
    vi.useFakeTimers();
    startAudioReceiving();
    socket.receiveBytes([0, 0, 0, 1]);
    socket.receiveBytes([]);
    await flush();

    expect(bridge.argsOf('stream_audio_in')).toEqual([]);
  });

  it('logs a packet the native side refused', async () => {
    vi.useFakeTimers();
    bridge.answer('stream_audio_in', { error: 'not receiving a stream' });
    startAudioReceiving();
    socket.receiveBytes([0, 0, 0, 1, 5]);
    await flush();

    expect(logs()).toContain('[livekit] stream_audio_in failed: not receiving a stream');
  });

  it('leaves stream-only mode after 10 s without a packet, once per silence', async () => {
    vi.useFakeTimers();
    startAudioReceiving();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(recorder.handlers.exitStreamOnlyMode).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(recorder.handlers.exitStreamOnlyMode).toHaveBeenCalledTimes(1);
    expect(logs()).toContain('[livekit] no stream audio for 10000ms, auto-exiting stream-only mode');

    await vi.advanceTimersByTimeAsync(20_000);
    expect(recorder.handlers.exitStreamOnlyMode).toHaveBeenCalledTimes(1);
  });

  it('counts the silence from the last packet', async () => {
    vi.useFakeTimers();
    startAudioReceiving();
    await vi.advanceTimersByTimeAsync(3_000);
    socket.receiveBytes([0, 0, 0, 1, 5]);
    await vi.advanceTimersByTimeAsync(10_000); // the check at 12 s finds 9 s of silence
    expect(recorder.handlers.exitStreamOnlyMode).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(recorder.handlers.exitStreamOnlyMode).toHaveBeenCalledTimes(1);
  });

  it('stops listening and checking when stopped', async () => {
    vi.useFakeTimers();
    startAudioReceiving();
    expect(talkbackState.getState().streaming).toBe(true);
    stopAudioStreaming();
    socket.receiveBytes([0, 0, 0, 1, 5]);
    await vi.advanceTimersByTimeAsync(30_000);

    expect(bridge.argsOf('stream_audio_in')).toEqual([]);
    expect(recorder.handlers.exitStreamOnlyMode).not.toHaveBeenCalled();
    expect(talkbackState.getState().streaming).toBe(false);
  });

  it('does nothing while this machine sends', async () => {
    vi.useFakeTimers();
    startAudioStreaming();
    startAudioReceiving();
    socket.receiveBytes([0, 0, 0, 1, 5]);
    await vi.advanceTimersByTimeAsync(30_000);

    expect(bridge.argsOf('stream_audio_in')).toEqual([]);
    expect(recorder.handlers.exitStreamOnlyMode).not.toHaveBeenCalled();
  });

  it('needs a session channel', () => {
    disconnectFromSession();
    startAudioReceiving();

    expect(logs()).toContain('[livekit] no session connection for audio receiving');
    expect(talkbackState.getState().streaming).toBe(false);
  });
});
