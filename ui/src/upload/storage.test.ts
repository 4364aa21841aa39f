import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeQueue, readStoredQueue, restoreQueue, UPLOAD_QUEUE_KEY, writeStoredQueue } from './storage';
import type { UploadItem } from './types';

const base = {
  takeId: 't1',
  trackId: 'tr1',
  projectId: 'p1',
  wavPath: '/home/u/Vorlane/p1/recordings/t1.wav',
  sampleRate: 48000,
  apiUrl: 'https://srv.example',
};

const restored: UploadItem = {
  ...base,
  durationMs: null,
  startFrame: null,
  ownerId: 'u-ana',
  phase: 'opus',
  status: 'pending',
  retryCount: 0,
  lastAttemptMs: 0,
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => window.localStorage.clear());

describe('restoring the stored queue', () => {
  it.each<[string, unknown, Partial<UploadItem>[] | null]>([
    ['a pending item as stored', [{ ...base, ownerId: 'u-ana', phase: 'flac', status: 'pending', retryCount: 3, lastAttemptMs: 77 }],
      [{ phase: 'flac', status: 'pending', retryCount: 3, lastAttemptMs: 77, ownerId: 'u-ana' }]],
    ['in flight when the page went away', [{ ...base, ownerId: 'u-ana', phase: 'flac', status: 'uploading', retryCount: 2 }],
      [{ phase: 'flac', status: 'pending', retryCount: 2 }]],
    ['used up its attempts', [{ ...base, ownerId: 'u-ana', status: 'failed', retryCount: 10 }], []],
    ['failed with attempts left', [{ ...base, ownerId: 'u-ana', status: 'failed', retryCount: 4 }],
      [{ status: 'pending', retryCount: 4 }]],
    ['no phase', [{ ...base, ownerId: 'u-ana', status: 'pending' }], [{ phase: 'opus' }]],
    ['server with a trailing slash', [{ ...base, apiUrl: 'https://srv.example//', ownerId: 'u-ana' }],
      [{ apiUrl: 'https://srv.example' }]],
    ['no owner yet', [{ ...base, ownerId: null }], [{ ownerId: null }]],
    ['optional numbers kept', [{ ...base, ownerId: 'u-ana', durationMs: 4200, startFrame: 96000 }],
      [{ durationMs: 4200, startFrame: 96000 }]],
    ['unusable entries skipped, the rest kept',
      [null, 'x', { ...base, takeId: '' }, { ...base, wavPath: 7 }, { ...base, sampleRate: 0 }, { ...base, takeId: 't2', ownerId: 'u-ana' }],
      [{ takeId: 't2' }]],
    ['the same take twice keeps the first', [{ ...base, ownerId: 'u-ana' }, { ...base, ownerId: 'u-ben' }], [{ ownerId: 'u-ana' }]],
  ])('%s', (_name, items, expected) => {
    const result = restoreQueue(JSON.stringify({ version: 1, items }));
    expect(result.understood).toBe(true);
    expect(result.items).toHaveLength(expected?.length ?? 0);
    result.items.forEach((item, i) => expect(item).toMatchObject(expected?.[i] ?? {}));
  });

  it('converts a bare list: owner left open, token left behind', () => {
    const legacy = [
      { ...base, authToken: 'old-secret', phase: 'flac', status: 'uploading', retryCount: 1, lastAttemptMs: 5 },
      { ...base, takeId: 't2', authToken: 'old-secret', status: 'failed', retryCount: 10 },
      { ...base, takeId: 't3', authToken: 'old-secret' },
    ];
    const result = restoreQueue(JSON.stringify(legacy));

    expect(result).toMatchObject({ understood: true, migrated: true });
    expect(result.items).toEqual([
      { ...restored, ownerId: null, phase: 'flac', retryCount: 1, lastAttemptMs: 5 },
      { ...restored, takeId: 't3', ownerId: null },
    ]);
    expect(encodeQueue(result.items)).not.toContain('old-secret');
  });

  it.each([
    ['not JSON', '{"version":1,'],
    ['a bare string', '"queue"'],
    ['a number', '42'],
    ['no version', '{"items":[]}'],
    ['a later version', '{"version":2,"items":[]}'],
    ['items not a list', '{"version":1,"items":{"t1":{}}}'],
  ])('starts empty on an unreadable value (%s) and says why', (_name, stored) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = restoreQueue(stored);
    expect(result).toEqual({ items: [], understood: false, migrated: false });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('stored queue unreadable'));
  });

  it('treats nothing stored as an empty, understood queue', () => {
    expect(restoreQueue(null)).toEqual({ items: [], understood: true, migrated: false });
  });
});

describe('browser storage', () => {
  it('writes a versioned value without any token, and reads it back', () => {
    const withToken = { ...restored, authToken: 'secret' } as UploadItem;
    writeStoredQueue([withToken]);
    const text = window.localStorage.getItem(UPLOAD_QUEUE_KEY) ?? '';
    expect(JSON.parse(text)).toEqual({ version: 1, items: [restored] });
    expect(text).not.toContain('secret');
    expect(readStoredQueue().items).toEqual([restored]);
  });

  it('survives storage that throws on read and on write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(readStoredQueue()).toEqual({ items: [], understood: false, migrated: false });
    expect(() => writeStoredQueue([restored])).not.toThrow();
  });
});
