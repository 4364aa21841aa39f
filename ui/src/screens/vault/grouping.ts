// How the vault arranges takes: by recording session, then by track.

import type { VaultTake } from '../../api/types';

export const UNTITLED_TRACK = 'Untitled Track';

export interface TrackGroup {
  name: string;
  /** Oldest first. */
  takes: VaultTake[];
}

export interface SessionGroup {
  /** Stable key for rendering; "unsorted" for the takes without a session. */
  key: string;
  sessionId: string | null;
  /** Counts sessions from 1 in the order they were recorded; takes without a session count as one too. */
  number: number;
  /** The group's earliest recorded_at, as the server sent it. */
  startedAt: string;
  /** In the order shown: by track, then oldest first. */
  takes: VaultTake[];
  tracks: TrackGroup[];
}

// Unreadable times sort as the oldest so that they cannot push real sessions down.
function timeOf(take: VaultTake): number {
  const at = Date.parse(take.recorded_at);
  return Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
}

function byRecording(a: VaultTake, b: VaultTake): number {
  const ta = timeOf(a);
  const tb = timeOf(b);
  if (ta !== tb) return ta < tb ? -1 : 1;
  if (a.start_frame !== b.start_frame) return a.start_frame - b.start_frame;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function trackLabel(trackName: string | null | undefined): string {
  const name = trackName?.trim() ?? '';
  return name === '' ? UNTITLED_TRACK : name;
}

/** Two-digit session number as it appears in headers and file names. */
export function sessionLabel(number: number): string {
  return `Session ${String(number).padStart(2, '0')}`;
}

function groupTracks(sorted: readonly VaultTake[]): TrackGroup[] {
  // Tracks appear in the order of their first take; the takes are sorted already.
  const tracks = new Map<string, TrackGroup>();
  for (const take of sorted) {
    const name = trackLabel(take.track_name);
    const group = tracks.get(name);
    if (group === undefined) tracks.set(name, { name, takes: [take] });
    else group.takes.push(take);
  }
  return [...tracks.values()];
}

/** Sessions newest first, numbered oldest = 1. */
export function groupVault(takes: readonly VaultTake[]): SessionGroup[] {
  const bySession = new Map<string | null, VaultTake[]>();
  for (const take of takes) {
    const id = take.session_id !== null && take.session_id !== undefined && take.session_id !== '' ? take.session_id : null;
    const list = bySession.get(id);
    if (list === undefined) bySession.set(id, [take]);
    else list.push(take);
  }

  const chronological = [...bySession.entries()]
    .map(([sessionId, list]) => {
      const sorted = [...list].sort(byRecording);
      return { sessionId, sorted, first: sorted[0] as VaultTake };
    })
    .sort((a, b) => byRecording(a.first, b.first));

  return chronological
    .map(({ sessionId, sorted, first }, index): SessionGroup => {
      const tracks = groupTracks(sorted);
      return {
        key: sessionId === null ? 'unsorted' : `session:${sessionId}`,
        sessionId,
        number: index + 1,
        startedAt: first.recorded_at,
        takes: tracks.flatMap((t) => t.takes),
        tracks,
      };
    })
    .reverse();
}
