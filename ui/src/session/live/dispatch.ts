// What each message from the server does.

import type { MixAction, SessionHandlers, SessionSetting } from '../ports';
import { keepParticipants, participantJoined, participantLeft, sessionState, setController } from './sessionState';

export interface TransportSnapshot {
  playing: boolean;
  positionFrame: number;
}

export interface DispatchContext {
  handlers: SessionHandlers;
  isOwnNonce(nonce: unknown): boolean;
  /** Keeps the transport as the server told it, for the session screen to read once it has opened. */
  keepSnapshot(snapshot: TransportSnapshot): void;
  /** Runs a remote change after every change that arrived before it. */
  inOrder(step: () => Promise<void>): void;
}

type Payload = Record<string, unknown>;

const isRecord = (value: unknown): value is Payload =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

const frame = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function typed<T extends { type: string }>(value: unknown): T | null {
  return isRecord(value) && typeof value['type'] === 'string' ? (value as T) : null;
}

const table = new Map<string, (payload: Payload, context: DispatchContext) => void>([
  [
    'participant_joined',
    (p) => {
      const userId = text(p['user_id']);
      if (userId !== null) participantJoined({ user_id: userId, display_name: text(p['display_name']) ?? userId });
    },
  ],
  [
    'participant_left',
    (p) => {
      const userId = text(p['user_id']);
      if (userId !== null) participantLeft(userId);
    },
  ],
  ['control_changed', (p) => setController(text(p['controller_id']))],
  ['control_released', () => setController(null)],
  ['session_started', () => sessionState.setState({ isConnected: true })],
  ['session_ended', () => sessionState.setState({ isConnected: false })],
  [
    'tracks_changed',
    (_p, { handlers }) => {
      console.log('[session] tracks_changed received, refetching');
      handlers.refreshTracks();
    },
  ],
  [
    'mix_state',
    (p, { handlers, isOwnNonce, inOrder }) => {
      const trackId = text(p['track_id']);
      const action = typed<MixAction>(p['action']);
      if (trackId === null || action === null || isOwnNonce(p['nonce'])) return;
      inOrder(() => handlers.applyRemoteMixAction(trackId, action));
    },
  ],
  [
    'transport_snapshot',
    (p, { keepSnapshot }) => keepSnapshot({ playing: p['playing'] === true, positionFrame: frame(p['position_frame']) }),
  ],
  [
    'session_setting',
    (p, { handlers, isOwnNonce, inOrder }) => {
      const setting = typed<SessionSetting>(p['setting']);
      if (setting === null) return;
      if (isOwnNonce(p['nonce'])) {
        console.log('[session] ignoring own session_setting:', setting.type);
        return;
      }
      console.log('[session] received remote session_setting:', setting.type);
      inOrder(() => handlers.applyRemoteSessionSetting(setting));
    },
  ],
  [
    'state_sync',
    (p, { handlers, inOrder }) => {
      setController(text(p['controller_id']));
      const ids = p['participant_ids'];
      if (Array.isArray(ids)) keepParticipants(ids.filter((id): id is string => typeof id === 'string'));
      const playing = p['is_playing'] === true;
      if (playing !== handlers.isPlaying()) {
        const position = frame(p['position_frame']);
        inOrder(() => handlers.applyTransportSnapshot(playing, position));
      }
    },
  ],
  [
    'take_upload_status_changed',
    (p, { handlers }) => {
      const status = p['status'];
      if (status !== 'proxy_ready' && status !== 'ready') return;
      handlers.refreshTracks();
      const takeId = text(p['take_id']);
      const trackId = text(p['track_id']);
      if (status === 'proxy_ready' && takeId !== null && trackId !== null) handlers.downloadNewTake(takeId, trackId);
    },
  ],
  // The server refused a start or stop of a recording.
  ['error', (p) => console.warn('[session] the server refused:', text(p['message']) ?? 'no reason given')],
]);

/** Acts on one parsed text message; unknown types (and "transport_update") are ignored. */
export function dispatchSessionMessage(message: unknown, context: DispatchContext): void {
  if (!isRecord(message) || typeof message['type'] !== 'string') return;
  const handle = table.get(message['type']);
  if (handle === undefined) return;
  handle(isRecord(message['payload']) ? message['payload'] : {}, context);
}
