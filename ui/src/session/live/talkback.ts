// The talkback room: a native voice room joined with credentials from the project server.
// The room reports itself through "talkback-state" and reconnects by itself; when it says
// its token expired, new credentials are fetched and it is joined again, once per report.

import { getLiveKitToken } from '../../api/endpoints';
import { ApiError } from '../../api/client';
import { hasNative, invoke, listen, type Unlisten } from '../../lib/native';
import { useSettingsStore } from '../../settings/store';
import { RECORDING_INPUT } from './talkbackDevices';
import {
  outOfRoom,
  readRoomReport,
  type RoomReport,
  roomView,
  speakersOf,
  type TalkbackState,
  talkbackState,
} from './talkbackState';

const TOKEN_EXPIRED = 'token-expired';
const MICROPHONE_UNAVAILABLE = 'talkback microphone unavailable';
/** Answers of a server that has no talkback. */
const NO_TALKBACK_STATUSES = [404, 501];

interface Room {
  readonly projectId: string;
  readonly unlisten: Unlisten;
  /** Credentials are being fetched or the room is being joined. */
  joining: boolean;
  /** The native room exists (it may be reconnecting). */
  joined: boolean;
  report: RoomReport | null;
}

type JoinOutcome = { kind: 'joined'; microphoneError: string | null } | { kind: 'expired' } | { kind: 'failed'; error: string };

let room: Room | null = null;

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function muted(): boolean {
  const { talkbackEnabled, autoMuted } = talkbackState.getState();
  return !talkbackEnabled || autoMuted;
}

function setMicrophoneMuted(value: boolean): void {
  invoke('talkback_set_muted', { muted: value }).catch((err: unknown) =>
    console.error('[livekit] failed to switch the microphone:', err),
  );
}

function setChoices(choices: Pick<TalkbackState, 'talkbackEnabled' | 'autoMuted'>): void {
  talkbackState.setState({ ...choices, speakingParticipants: speakersOf(room?.report ?? null, choices) });
}

function onRoomState(mine: Room, payload: unknown): void {
  if (room !== mine) return;
  const report = readRoomReport(payload);
  if (report === null) return;
  mine.report = report;
  const { talkbackEnabled, autoMuted } = talkbackState.getState();
  talkbackState.setState(roomView(report, { talkbackEnabled, autoMuted }));
  // While joining, the join's own answer tells of an expired token.
  if (report.status === TOKEN_EXPIRED && !mine.joining) {
    console.log('[livekit] talkback token expired, asking for new credentials');
    void join(mine, 0);
  }
}

function dropRoom(mine: Room): void {
  if (room !== mine) return;
  room = null;
  mine.unlisten();
  talkbackState.setState(outOfRoom);
}

/** Gives up on the room; one that was joined before is left, or it would wait there for nothing. */
async function giveUp(mine: Room): Promise<void> {
  dropRoom(mine);
  if (mine.joined) await invoke('talkback_disconnect').catch(() => undefined);
}

async function connectWith(url: string, token: string): Promise<JoinOutcome> {
  const saved = useSettingsStore.getState().talkback_device_id;
  try {
    await invoke('talkback_connect', { url, token, deviceName: saved ?? RECORDING_INPUT });
    if (saved !== null) console.log('[livekit] applied saved talkback device:', saved);
    return { kind: 'joined', microphoneError: null };
  } catch (err) {
    const text = errorText(err);
    if (text === TOKEN_EXPIRED) return { kind: 'expired' };
    // The room was joined; only the microphone is missing.
    if (text.startsWith(MICROPHONE_UNAVAILABLE)) return { kind: 'joined', microphoneError: text };
    return { kind: 'failed', error: text };
  }
}

async function joined(mine: Room, microphoneError: string | null): Promise<void> {
  const first = !mine.joined;
  mine.joined = true;
  // A renewed room keeps the user's choices; a first join starts talking.
  if (first) setChoices({ talkbackEnabled: true, autoMuted: false });
  talkbackState.setState({ connected: true, microphoneError });
  if (microphoneError !== null) console.warn(`[livekit] ${microphoneError}`);
  console.log('[livekit] connected to room');
  // A native room starts unmuted at full volume.
  await invoke('talkback_set_volume', { volume: talkbackState.getState().talkbackReceiveVolume }).catch(
    (err: unknown) => console.error('[livekit] failed to set the receive volume:', err),
  );
  if (room === mine && muted()) setMicrophoneMuted(true);
}

/** Fetches credentials and joins; an expired token is renewed at most `renewals` times. */
async function join(mine: Room, renewals: number): Promise<void> {
  mine.joining = true;
  try {
    for (let left = renewals; ; left--) {
      let credentials;
      try {
        credentials = await getLiveKitToken(mine.projectId);
      } catch (err) {
        if (room !== mine) return;
        console.log('[project] LiveKit not available:', errorText(err));
        if (err instanceof ApiError && NO_TALKBACK_STATUSES.includes(err.status)) {
          talkbackState.setState({ available: false });
        }
        await giveUp(mine);
        return;
      }
      if (room !== mine) return;
      talkbackState.setState({ available: true });
      const outcome = await connectWith(credentials.url, credentials.token);
      if (room !== mine) {
        // Left while joining: the room joined meanwhile must not stay, unless a newer one took its place.
        if (room === null && outcome.kind === 'joined') await invoke('talkback_disconnect').catch(() => undefined);
        return;
      }
      if (outcome.kind === 'joined') return await joined(mine, outcome.microphoneError);
      if (outcome.kind === 'expired' && left > 0) continue;
      console.error('[livekit] connect failed:', outcome.kind === 'expired' ? TOKEN_EXPIRED : outcome.error);
      await giveUp(mine);
      return;
    }
  } finally {
    mine.joining = false;
  }
}

/**
 * Joins the project's talkback room with credentials from the server. Without a native side,
 * or on a server without talkback, the state says talkback is unavailable.
 */
export async function connectToTalkbackRoom(projectId: string): Promise<void> {
  await disconnectFromTalkbackRoom();
  if (!hasNative()) {
    console.log('[project] LiveKit not available:', 'no native side');
    talkbackState.setState({ available: false });
    return;
  }
  const mine: Room = {
    projectId,
    unlisten: listen<unknown>('talkback-state', (payload) => onRoomState(mine, payload)),
    joining: false,
    joined: false,
    report: null,
  };
  room = mine;
  await join(mine, 1);
}

export async function disconnectFromTalkbackRoom(): Promise<void> {
  const mine = room;
  if (mine === null) return;
  const wasIn = mine.joined || mine.joining;
  dropRoom(mine);
  if (!wasIn) return;
  try {
    await invoke('talkback_disconnect');
  } catch (err) {
    console.error('[livekit] disconnect failed:', err);
  }
  console.log('[livekit] disconnected');
}

/** Switches the microphone on or off by the user's choice. */
export function toggleTalkback(): void {
  if (room?.joined !== true) return;
  setChoices({ talkbackEnabled: !talkbackState.getState().talkbackEnabled, autoMuted: false });
  setMicrophoneMuted(muted());
}

/** While the transport plays or records, the microphone is off. */
export function autoMuteTalkback(): void {
  const { talkbackEnabled } = talkbackState.getState();
  if (room?.joined !== true || !talkbackEnabled) return;
  setChoices({ talkbackEnabled, autoMuted: true });
  setMicrophoneMuted(true);
}

export function autoUnmuteTalkback(): void {
  const { talkbackEnabled } = talkbackState.getState();
  if (room?.joined !== true || !talkbackEnabled) return;
  setChoices({ talkbackEnabled, autoMuted: false });
  setMicrophoneMuted(false);
}

/** Sets how loud the others are heard, 0..1; kept for the next room when not in one. */
export function setTalkbackReceiveVolume(volume: number): void {
  if (!Number.isFinite(volume)) return;
  const clamped = Math.min(1, Math.max(0, volume));
  talkbackState.setState({ talkbackReceiveVolume: clamped });
  if (room?.joined !== true) return;
  invoke('talkback_set_volume', { volume: clamped }).catch((err: unknown) =>
    console.error('[livekit] failed to set the receive volume:', err),
  );
}

/** Switches the room's microphone: a device name, `RECORDING_INPUT`, or null for the system default. */
export async function setTalkbackDevice(deviceId: string | null): Promise<void> {
  if (room?.joined !== true) return;
  try {
    await invoke('talkback_set_device', { deviceName: deviceId });
    talkbackState.setState({ microphoneError: null });
    console.log('[livekit] switched talkback device:', deviceId ?? 'system default');
  } catch (err) {
    const text = errorText(err);
    if (text.startsWith(MICROPHONE_UNAVAILABLE)) talkbackState.setState({ microphoneError: text });
    console.error('[livekit] failed to switch talkback device:', text);
  }
}

export function getTalkbackState(): TalkbackState {
  return talkbackState.getState();
}
