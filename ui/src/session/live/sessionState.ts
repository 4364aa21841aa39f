// Who is in the session, who records, and how the channel stands.

import { create } from 'zustand';
import type { WsStatus } from './connection';

export interface Participant {
  user_id: string;
  display_name: string;
}

export interface SessionState {
  participants: Participant[];
  controllerId: string | null;
  controllerName: string | null;
  /** Between the server's "session_started" and "session_ended". */
  isConnected: boolean;
  wsStatus: WsStatus;
}

const initialState: SessionState = {
  participants: [],
  controllerId: null,
  controllerName: null,
  isConnected: false,
  wsStatus: 'disconnected',
};

export const sessionState = create<SessionState>()(() => initialState);

/** A "participant_joined" that was on its way when the user left must not bring them back. */
const LEFT_MEMORY_MS = 5_000;
const recentlyLeft = new Map<string, number>(); // user id → when they left

function leftRecently(userId: string, now: number): boolean {
  for (const [id, at] of recentlyLeft) {
    if (now - at >= LEFT_MEMORY_MS) recentlyLeft.delete(id);
  }
  return recentlyLeft.has(userId);
}

export function participantJoined(participant: Participant): void {
  if (leftRecently(participant.user_id, Date.now())) return;
  sessionState.setState(({ participants }) => ({
    participants: participants.some((p) => p.user_id === participant.user_id)
      ? participants.map((p) => (p.user_id === participant.user_id ? participant : p))
      : [...participants, participant],
  }));
}

export function participantLeft(userId: string): void {
  recentlyLeft.set(userId, Date.now());
  sessionState.setState(({ participants }) => ({ participants: participants.filter((p) => p.user_id !== userId) }));
}

/** Sets the recording participant; null clears it. */
export function setController(userId: string | null): void {
  if (userId === null) {
    sessionState.setState({ controllerId: null, controllerName: null });
    return;
  }
  const known = sessionState.getState().participants.find((p) => p.user_id === userId);
  sessionState.setState({ controllerId: userId, controllerName: known?.display_name || userId });
}

/** Keeps only the listed participants. */
export function keepParticipants(userIds: readonly string[]): void {
  const listed = new Set(userIds);
  sessionState.setState(({ participants }) => ({ participants: participants.filter((p) => listed.has(p.user_id)) }));
}

export function resetSessionState(): void {
  recentlyLeft.clear();
  sessionState.setState(initialState);
}
