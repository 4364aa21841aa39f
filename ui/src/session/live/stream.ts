// The live stream's transport over the session channel: the recording machine sends
// each "stream-audio-out" packet as one binary message; a listener passes each binary
// message to `stream_audio_in`, and leaves stream-only mode when nothing comes for 10 s.
// At most one of the two runs at a time.

import { invoke, listen } from '../../lib/native';
import { getSessionConnection, getSessionHandlers } from './channel';
import { talkbackState } from './talkbackState';

const SILENCE_CHECK_MS = 2_000;
const SILENCE_LIMIT_MS = 10_000;
/** A packet is a 4-byte sequence number and at least one byte of Opus. */
const MIN_PACKET_BYTES = 5;

let active: { stop: () => void } | null = null;

function setActive(stop: () => void): void {
  active = { stop };
  talkbackState.setState({ streaming: true });
}

export function startAudioStreaming(): void {
  if (active !== null) return;
  const unlisten = listen<unknown>('stream-audio-out', (payload) => {
    if (!Array.isArray(payload)) return;
    getSessionConnection()?.sendBinary(Uint8Array.from(payload as number[]));
  });
  setActive(unlisten);
}

export function startAudioReceiving(): void {
  if (active !== null) return;
  const connection = getSessionConnection();
  const handlers = getSessionHandlers();
  if (connection === null || handlers === null) {
    console.warn('[livekit] no session connection for audio receiving');
    return;
  }
  let lastHeard = Date.now();
  // One exit per silent stretch: the check goes on, but says nothing more until packets came again.
  let exited = false;

  const receive = (bytes: Uint8Array): void => {
    if (bytes.length < MIN_PACKET_BYTES) return;
    lastHeard = Date.now();
    exited = false;
    const sequence = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, false);
    invoke('stream_audio_in', { sequence, data: Array.from(bytes.subarray(4)) }).catch((err: unknown) =>
      console.error('[livekit] stream_audio_in failed:', err),
    );
  };
  const check = setInterval(() => {
    const silent = Date.now() - lastHeard;
    if (silent < SILENCE_LIMIT_MS || exited) return;
    exited = true;
    console.warn(`[livekit] no stream audio for ${silent}ms, auto-exiting stream-only mode`);
    handlers.exitStreamOnlyMode();
  }, SILENCE_CHECK_MS);

  connection.onBinaryMessage(receive);
  setActive(() => {
    connection.offBinaryMessage(receive);
    clearInterval(check);
  });
}

export function stopAudioStreaming(): void {
  active?.stop();
  active = null;
  talkbackState.setState({ streaming: false });
}
