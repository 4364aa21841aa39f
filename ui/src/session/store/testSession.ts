// Opening a project's session screen for the store's tests: a fresh store, recording live
// connections and a stand-in project server.

import { vi } from 'vitest';
import type { Track } from '../../api/types';
import { fakeServer, type Routes, type SentRequest } from '../../test/fakeServer';
import { project } from '../../test/fixtures';
import { recordingPorts, TRACK_A, TRACK_B, type FakeNative } from './testSupport';
import type { TransportSnapshot } from './bindings';

export const PROJECT = 'p1';
export const TOKEN = 'tok-secret-1';
export const TRACKS: Track[] = [
  { id: TRACK_A, name: 'Bass' },
  { id: TRACK_B, name: 'Drums' },
];

/** Every request also goes into `journal` as "METHOD /path". */
export function journaled(routes: Routes, journal: string[]): Routes {
  return Object.fromEntries(
    Object.entries(routes).map(([key, answer]) => [
      key,
      (request: SentRequest) => {
        journal.push(key);
        return typeof answer === 'function' ? answer(request) : answer;
      },
    ]),
  );
}

export function projectRoutes(extra: Routes = {}): Routes {
  return {
    [`GET /projects/${PROJECT}`]: project(PROJECT, { name: 'Song', bpm: 90, time_sig: '3/4', sample_rate: 48000 }),
    [`GET /projects/${PROJECT}/tracks`]: TRACKS,
    [`GET /projects/${PROJECT}/shared-state`]: {},
    [`PUT /projects/${PROJECT}/shared-state`]: undefined,
    ...extra,
  };
}

/** A store module loaded afresh, with its connections bound; nothing opened yet. */
export async function freshStore(fake: FakeNative, snapshot: TransportSnapshot | null = null) {
  vi.resetModules();
  fake.reset();
  localStorage.clear();
  localStorage.setItem('auth_token', TOKEN);
  const store = await import('./index');
  const live = recordingPorts(snapshot, fake.journal);
  store.bindSessionPorts(live.ports);
  return { store, live };
}

/**
 * A store with the project opened; the opening's calls and requests are forgotten. `prepare`
 * runs before the opening (to script the native side's answers).
 */
export async function openedStore(fake: FakeNative, routes: Routes = {}, prepare: () => void = () => {}) {
  const { store, live } = await freshStore(fake);
  prepare();
  const sent = fakeServer(journaled(projectRoutes(routes), fake.journal));
  await store.openSession(PROJECT);
  fake.calls.length = 0;
  fake.journal.length = 0;
  sent.length = 0;
  live.settings.length = 0;
  live.mixes.length = 0;
  live.events.length = 0;
  return { store, live, sent };
}
