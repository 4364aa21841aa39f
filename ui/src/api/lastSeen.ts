// The last copy of a project and its track list that this machine read from the server, so
// that a project opened before opens again while the server cannot be reached. Only what the
// session screen needs is kept, and it is forgotten when the user signs out.

import { NetworkError } from './client';
import { getProject, listProjects, listTracks } from './endpoints';
import type { Project, Track } from './types';

const KEY_PREFIX = 'vorlane.lastSeen.';

/** What the server answered, or the last copy of it when the server could not be reached. */
export interface Seen<T> {
  value: T;
  offline: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isText = (value: unknown): value is string => typeof value === 'string';

function isProject(value: unknown): value is Project {
  return (
    isRecord(value) &&
    isText(value['id']) &&
    isText(value['name']) &&
    isText(value['owner_id']) &&
    isText(value['time_sig']) &&
    typeof value['bpm'] === 'number' &&
    typeof value['sample_rate'] === 'number'
  );
}

const isProjectList = (value: unknown): value is Project[] => Array.isArray(value) && value.every(isProject);

function isTrackList(value: unknown): value is Track[] {
  return Array.isArray(value) && value.every((t) => isRecord(t) && isText(t['id']) && isText(t['name']));
}

function keep(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(KEY_PREFIX + key, JSON.stringify(value));
  } catch (err) {
    console.warn('[last-seen] could not keep a copy:', err);
  }
}

function lastCopy<T>(key: string, valid: (value: unknown) => value is T): T | null {
  try {
    const stored = window.localStorage.getItem(KEY_PREFIX + key);
    if (stored === null) return null;
    const value: unknown = JSON.parse(stored);
    return valid(value) ? value : null;
  } catch {
    return null;
  }
}

async function orLastSeen<T>(key: string, read: () => Promise<T>, valid: (value: unknown) => value is T): Promise<Seen<T>> {
  try {
    const value = await read();
    keep(key, value);
    return { value, offline: false };
  } catch (err) {
    // Only an unreachable server falls back: a refusal (gone, no access) is the answer.
    const copy = err instanceof NetworkError ? lastCopy(key, valid) : null;
    if (copy === null) throw err;
    return { value: copy, offline: true };
  }
}

export const projectsOrLastSeen = (): Promise<Seen<Project[]>> => orLastSeen('projects', listProjects, isProjectList);

export const projectOrLastSeen = (projectId: string): Promise<Seen<Project>> =>
  orLastSeen(`project:${projectId}`, () => getProject(projectId), isProject);

export const tracksOrLastSeen = (projectId: string): Promise<Seen<Track[]>> =>
  orLastSeen(`tracks:${projectId}`, () => listTracks(projectId), isTrackList);

/** Drops every copy (signing out). */
export function forgetLastSeen(): void {
  try {
    const keys = Array.from({ length: window.localStorage.length }, (_, i) => window.localStorage.key(i));
    for (const key of keys) if (key?.startsWith(KEY_PREFIX)) window.localStorage.removeItem(key);
  } catch (err) {
    console.warn('[last-seen] could not forget the copies:', err);
  }
}
