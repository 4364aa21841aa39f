// The talkback room as the session screen shows it, read from the native room's
// "talkback-state" reports and the user's own choices.

import { create } from 'zustand';

export const INITIAL_RECEIVE_VOLUME = 0.75;

export interface TalkbackState {
  /** False when the server has no talkback or the window has no native side: "Talkback unavailable". */
  available: boolean;
  /** In the room now (false while the room reconnects by itself). */
  connected: boolean;
  /** The user wants the microphone on. */
  talkbackEnabled: boolean;
  /** The microphone is off because the transport plays or records. */
  autoMuted: boolean;
  /** The live stream is being sent or received. */
  streaming: boolean;
  /** The other members' names. */
  participants: string[];
  speakingParticipants: Record<string, true>;
  talkbackReceiveVolume: number;
  /** A microphone is open. */
  microphone: boolean;
  /** Why no microphone could be opened; the room is joined for listening only. */
  microphoneError: string | null;
}

export const talkbackState = create<TalkbackState>()(() => ({
  available: true,
  connected: false,
  talkbackEnabled: false,
  autoMuted: false,
  streaming: false,
  participants: [],
  speakingParticipants: {},
  talkbackReceiveVolume: INITIAL_RECEIVE_VOLUME,
  microphone: false,
  microphoneError: null,
}));

/** What leaving the room clears; availability, volume and the stream stay. */
export const outOfRoom = {
  connected: false,
  talkbackEnabled: false,
  autoMuted: false,
  participants: [],
  speakingParticipants: {},
  microphone: false,
  microphoneError: null,
} satisfies Partial<TalkbackState>;

export interface RoomMember {
  userId: string;
  name: string;
  speaking: boolean;
  local: boolean;
}

/** One "talkback-state" report of the native room. */
export interface RoomReport {
  status: string;
  connected: boolean;
  microphone: boolean;
  members: RoomMember[];
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function readRoomReport(payload: unknown): RoomReport | null {
  if (!isRecord(payload) || typeof payload['status'] !== 'string') return null;
  const list = Array.isArray(payload['participants']) ? payload['participants'] : [];
  const members = list.flatMap((entry): RoomMember[] => {
    if (!isRecord(entry) || typeof entry['user_id'] !== 'string' || entry['user_id'] === '') return [];
    const userId = entry['user_id'];
    const name = typeof entry['display_name'] === 'string' && entry['display_name'] !== '' ? entry['display_name'] : userId;
    return [{ userId, name, speaking: entry['speaking'] === true, local: entry['local'] === true }];
  });
  return {
    status: payload['status'],
    connected: payload['connected'] === true,
    microphone: payload['microphone'] === true,
    members,
  };
}

export interface TalkbackChoices {
  talkbackEnabled: boolean;
  autoMuted: boolean;
}

/** Who speaks, by name; oneself only while one's microphone is meant to be on. */
export function speakersOf(report: RoomReport | null, { talkbackEnabled, autoMuted }: TalkbackChoices): Record<string, true> {
  const speaking: Record<string, true> = {};
  for (const member of report?.members ?? []) {
    if (!member.speaking || (member.local && (!talkbackEnabled || autoMuted))) continue;
    speaking[member.name] = true;
  }
  return speaking;
}

/** The state a report gives, with the user's choices as they stand. */
export function roomView(report: RoomReport, choices: TalkbackChoices): Partial<TalkbackState> {
  return {
    connected: report.connected,
    microphone: report.microphone,
    participants: report.members.filter((m) => !m.local).map((m) => m.name),
    speakingParticipants: speakersOf(report, choices),
  };
}
