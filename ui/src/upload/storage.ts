// The queue in browser storage: {"version": 1, "items": [...]} under "vl:upload-queue".
//
// Reading is also the restore after a restart: exhausted items are dropped, and an item
// that was uploading when the page went away is pending again (its command did not
// survive). A bare array is the first stored form, written before items had owners; its
// items come back ownerless (the first user signed in to their server adopts them) and
// whatever token they carried is left behind.

import { MAX_ATTEMPTS } from './schedule';
import { normalizeBase, type UploadItem } from './types';

export const UPLOAD_QUEUE_KEY = 'vl:upload-queue';
export const UPLOAD_QUEUE_VERSION = 1;

export interface RestoredQueue {
  items: UploadItem[];
  /**
   * The stored text is understood (or absent); writing the restored list back changes
   * nothing the page could still use. False for text that could not be read, which
   * stays as it is until the queue next changes.
   */
  understood: boolean;
  /** The stored value was a bare array and was converted. */
  migrated: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(record: Record<string, unknown>, key: string): string | null {
  const value = record[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

function wholeNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

/**
 * One stored item, restored; a text naming what is wrong with it when it cannot be
 * used. `legacy` items have no owner field.
 */
function restoreItem(raw: unknown, legacy: boolean): UploadItem | string | null {
  if (!isRecord(raw)) return 'not an object';
  const takeId = text(raw, 'takeId');
  const trackId = text(raw, 'trackId');
  const projectId = text(raw, 'projectId');
  const wavPath = text(raw, 'wavPath');
  const apiUrl = text(raw, 'apiUrl');
  const sampleRate = wholeNumber(raw['sampleRate']);
  if (takeId === null) return 'no take id';
  if (trackId === null || projectId === null || wavPath === null || apiUrl === null) {
    return `take ${takeId} lacks its track, project, file or server`;
  }
  if (sampleRate === null || sampleRate === 0) return `take ${takeId} has no sample rate`;

  const ownerId = legacy ? null : typeof raw['ownerId'] === 'string' && raw['ownerId'] !== '' ? raw['ownerId'] : null;
  const retryCount = Math.min(wholeNumber(raw['retryCount']) ?? 0, MAX_ATTEMPTS);
  const status = raw['status'];
  if (status === 'failed' && retryCount >= MAX_ATTEMPTS) return null; // used up: dropped on restore
  return {
    takeId,
    trackId,
    projectId,
    wavPath,
    sampleRate,
    durationMs: wholeNumber(raw['durationMs']),
    startFrame: wholeNumber(raw['startFrame']),
    ownerId,
    apiUrl: normalizeBase(apiUrl),
    phase: raw['phase'] === 'flac' ? 'flac' : 'opus',
    // Uploading is not trusted across a restart, and a failed item with attempts left
    // is simply waiting for its next one.
    status: 'pending',
    retryCount,
    lastAttemptMs: typeof raw['lastAttemptMs'] === 'number' && raw['lastAttemptMs'] > 0 ? raw['lastAttemptMs'] : 0,
  };
}

function restoreList(list: readonly unknown[], legacy: boolean): UploadItem[] {
  const items: UploadItem[] = [];
  const seen = new Set<string>();
  let dropped = 0;
  for (const raw of list) {
    const item = restoreItem(raw, legacy);
    if (item === null) {
      dropped += 1;
    } else if (typeof item === 'string') {
      console.warn('[upload-queue] stored upload skipped:', item);
    } else if (seen.has(item.takeId)) {
      console.warn('[upload-queue] stored upload skipped: take', item.takeId, 'is queued twice');
    } else {
      seen.add(item.takeId);
      items.push(item);
    }
  }
  if (dropped > 0) console.log(`[upload-queue] dropped ${dropped} uploads that used up their attempts`);
  return items;
}

/** Restores the queue from the stored text (null when nothing is stored). Never throws. */
export function restoreQueue(stored: string | null): RestoredQueue {
  const empty = (why: string): RestoredQueue => {
    console.warn(`[upload-queue] stored queue unreadable (${why}); starting with an empty queue`);
    return { items: [], understood: false, migrated: false };
  };
  if (stored === null) return { items: [], understood: true, migrated: false };
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch (err) {
    return empty(`not JSON: ${err instanceof Error ? err.message : String(err)}`);
  }
  if (Array.isArray(value)) {
    const items = restoreList(value, true);
    console.log(`[upload-queue] converted ${items.length} stored uploads to the current form`);
    return { items, understood: true, migrated: true };
  }
  if (!isRecord(value)) return empty('neither a list nor an object');
  if (value['version'] !== UPLOAD_QUEUE_VERSION) return empty(`version ${JSON.stringify(value['version'])}`);
  if (!Array.isArray(value['items'])) return empty('no item list');
  return { items: restoreList(value['items'], false), understood: true, migrated: false };
}

/** The stored text of a queue. Built field by field, so nothing else an item may carry is written. */
export function encodeQueue(items: readonly UploadItem[]): string {
  return JSON.stringify({
    version: UPLOAD_QUEUE_VERSION,
    items: items.map((item) => ({
      takeId: item.takeId,
      trackId: item.trackId,
      projectId: item.projectId,
      wavPath: item.wavPath,
      sampleRate: item.sampleRate,
      durationMs: item.durationMs,
      startFrame: item.startFrame,
      ownerId: item.ownerId,
      apiUrl: item.apiUrl,
      phase: item.phase,
      status: item.status,
      retryCount: item.retryCount,
      lastAttemptMs: item.lastAttemptMs,
    })),
  });
}

/** Reads and restores the stored queue; storage that cannot be read counts as empty. */
export function readStoredQueue(): RestoredQueue {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(UPLOAD_QUEUE_KEY);
  } catch (err) {
    console.warn('[upload-queue] browser storage cannot be read; starting with an empty queue:', err);
    return { items: [], understood: false, migrated: false };
  }
  return restoreQueue(stored);
}

/** Stores the queue. A failed write is logged and otherwise ignored: the queue in memory goes on. */
export function writeStoredQueue(items: readonly UploadItem[]): void {
  try {
    window.localStorage.setItem(UPLOAD_QUEUE_KEY, encodeQueue(items));
  } catch (err) {
    console.warn('[upload-queue] could not store the queue:', err);
  }
}
