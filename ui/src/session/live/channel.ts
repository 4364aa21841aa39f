// The session channel of the open project: one connection, its messages handed to the
// session store, and what the store sends to the other participants.

import { sessionSocketUrl } from '../../api/endpoints';
import { getAuthToken } from '../../api/token';
import type { MixAction, SessionHandlers, SessionSetting } from '../ports';
import { SessionConnection } from './connection';
import { dispatchSessionMessage, type TransportSnapshot } from './dispatch';
import { clearNonces, forgetNonce, isOwnNonce, newNonce } from './nonces';
import { resetSessionState, sessionState } from './sessionState';

export type { TransportSnapshot } from './dispatch';

interface Session {
  connection: SessionConnection;
  handlers: SessionHandlers;
  snapshot: TransportSnapshot | null;
  /** Remote changes, applied one after another in arrival order. */
  chain: Promise<void>;
}

let session: Session | null = null;

async function catchUp(handlers: SessionHandlers): Promise<void> {
  console.log('[session] reconnected — syncing takes to catch up');
  try {
    handlers.refreshTracks();
    await handlers.resyncAfterReconnect();
  } catch (err) {
    console.error('[session] reconnect sync failed:', err);
  }
}

/** Opens the project's channel (closing any other); does nothing while nobody is signed in. */
export function connectToSession(projectId: string, handlers: SessionHandlers): void {
  if (getAuthToken() === null) return;
  disconnectFromSession();
  const connection = new SessionConnection(() => {
    const token = getAuthToken();
    return token === null ? null : sessionSocketUrl(projectId, token);
  });
  const current: Session = { connection, handlers, snapshot: null, chain: Promise.resolve() };
  session = current;

  connection.onStatusChange((status, previous) => {
    sessionState.setState({ wsStatus: status });
    if (status === 'connected' && previous === 'reconnecting') void catchUp(handlers);
  });
  connection.onMessage((message) =>
    dispatchSessionMessage(message, {
      handlers,
      isOwnNonce,
      keepSnapshot: (snapshot) => {
        current.snapshot = snapshot;
      },
      inOrder: (step) => {
        current.chain = current.chain
          .then(step)
          .catch((err: unknown) => console.error('[session] applying a remote change failed:', err));
      },
    }),
  );
  console.log('[session] connecting to the session channel of project', projectId);
  connection.connect();
}

/** Closes the channel and forgets everything it knew. */
export function disconnectFromSession(): void {
  const closing = session;
  if (closing === null) return;
  session = null;
  closing.connection.close();
  clearNonces();
  resetSessionState();
}

export function getSessionConnection(): SessionConnection | null {
  return session?.connection ?? null;
}

/** The store that the open channel reports to, for the live stream's silence check. */
export function getSessionHandlers(): SessionHandlers | null {
  return session?.handlers ?? null;
}

/** Tries the channel again after it gave up reconnecting (the screen's "Reconnect"). */
export function reconnect(): void {
  session?.connection.reconnect();
}

/** The transport the server reported when the channel opened, once; null when none came. */
export function consumeTransportSnapshot(): TransportSnapshot | null {
  if (session === null) return null;
  const snapshot = session.snapshot;
  session.snapshot = null;
  return snapshot;
}

function sendWithNonce(type: string, payload: Record<string, unknown>): boolean {
  const nonce = newNonce();
  const sent = session?.connection.send({ type, payload: { ...payload, nonce } }) ?? false;
  if (!sent) forgetNonce(nonce);
  return sent;
}

export function sendSessionSetting(setting: SessionSetting): boolean {
  const sent = sendWithNonce('session_setting', { setting });
  if (!sent) console.warn('[session] sendSessionSetting failed — WebSocket not open');
  return sent;
}

export function sendMixState(trackId: string, action: MixAction): boolean {
  const sent = sendWithNonce('mix_state', { track_id: trackId, action });
  if (!sent) console.warn('[session] sendMixState failed — WebSocket not open');
  return sent;
}
