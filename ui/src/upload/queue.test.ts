import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UploadContext, UploadItem } from './queue';
import { queuedItem, SERVER, take } from './testItems';

// A stand-in native side: each upload command answers from a script of outcomes per
// command; "upload-progress" handlers can be fed by hand.
type Outcome = 'ok' | { fail: string } | Deferred;

interface Deferred {
  promise: Promise<null>;
  resolve: () => void;
  reject: (error: string) => void;
}

const native = vi.hoisted(() => ({
  present: true,
  calls: [] as Array<{ cmd: string; args: Record<string, unknown>; at: number }>,
  script: new Map<string, Array<unknown>>(),
  handlers: new Map<string, Set<(payload: unknown) => void>>(),
}));

vi.mock('../lib/native', () => ({
  hasNative: () => native.present,
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    native.calls.push({ cmd, args, at: Date.now() });
    const outcome = native.script.get(cmd)?.shift() ?? 'ok';
    if (outcome === 'ok') return Promise.resolve(null);
    if (typeof outcome === 'object' && outcome !== null && 'fail' in outcome) {
      return Promise.reject((outcome as { fail: string }).fail);
    }
    return (outcome as Deferred).promise;
  },
  listen: (event: string, handler: (payload: unknown) => void) => {
    const set = native.handlers.get(event) ?? new Set();
    set.add(handler);
    native.handlers.set(event, set);
    return () => set.delete(handler);
  },
}));

const T0 = Date.UTC(2025, 2, 14, 10, 0, 0);
const KEY = 'vl:upload-queue';

const session = { userId: 'u-ana' as string | null, token: 'tok-1' as string | null, apiBase: SERVER };
const context: UploadContext = {
  userId: () => session.userId,
  token: () => session.token,
  apiBase: () => session.apiBase,
};

function signIn(userId: string | null, token: string | null, apiBase = SERVER): void {
  Object.assign(session, { userId, token, apiBase });
}

// Stored items may carry fields the queue does not know (an old token, say).
function storedItem(id: string, extra: Partial<UploadItem> & Record<string, unknown> = {}): Record<string, unknown> {
  return { ...queuedItem(id), ...extra };
}

function deferred(): Deferred {
  let resolve!: () => void;
  let reject!: (error: string) => void;
  const promise = new Promise<null>((res, rej) => {
    resolve = () => res(null);
    reject = rej;
  });
  return { promise, resolve, reject };
}

function script(opus: Outcome[], flac: Outcome[] = []): void {
  native.script.set('upload_take_opus', [...opus]);
  native.script.set('upload_take_flac', [...flac]);
}

const fail = (error: string): Outcome => ({ fail: error });
const times = (n: number, outcome: Outcome): Outcome[] => Array.from({ length: n }, () => outcome);

/** A fresh page: the module and its store are loaded anew; browser storage is kept. */
async function freshPage() {
  vi.resetModules();
  return import('./queue');
}

/** [ms after T0, phase, take, token] of every upload command so far. */
function callLog(): Array<[number, string, unknown, unknown]> {
  return native.calls.map((c) => [c.at - T0, c.cmd === 'upload_take_opus' ? 'opus' : 'flac', c.args['takeId'], c.args['authToken']]);
}

function storedText(): string {
  return window.localStorage.getItem(KEY) ?? '';
}

function stored(): { version: number; items: Array<Record<string, unknown>> } {
  return JSON.parse(storedText()) as { version: number; items: Array<Record<string, unknown>> };
}

function emitProgress(payload: unknown): void {
  for (const handler of native.handlers.get('upload-progress') ?? []) handler(payload);
}

let stops: Array<() => void> = [];

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  native.present = true;
  native.calls = [];
  native.script.clear();
  native.handlers.clear();
  signIn('u-ana', 'tok-1');
  window.localStorage.clear();
});

afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  vi.useRealTimers();
});

async function started() {
  const q = await freshPage();
  stops.push(q.startUploadQueue(context));
  return q;
}

describe('phases and retries', () => {
  const REFUSED = 'take registration failed (401 Unauthorized): {"error":"token expired"}';
  const rows: Array<{
    name: string;
    opus: Outcome[];
    flac: Outcome[];
    newTokenAt?: number;
    runMs: number;
    calls: Array<[number, 'opus' | 'flac', string]>;
    end: Partial<UploadItem> | 'removed';
  }> = [
    {
      name: 'both phases succeed the first time',
      opus: ['ok'],
      flac: ['ok'],
      runMs: 30_000,
      calls: [[3_000, 'opus', 'tok-1'], [6_000, 'flac', 'tok-1']],
      end: 'removed',
    },
    {
      // Failure 1 waits 2 s (next poll at 6 s), failure 2 waits 4 s (due at 10 s, polled at 12 s).
      name: 'Opus fails twice, then both phases go through',
      opus: [fail('opus encode failed: unreadable file'), fail('failed to register take: timed out'), 'ok'],
      flac: ['ok'],
      runMs: 60_000,
      calls: [[3_000, 'opus', 'tok-1'], [6_000, 'opus', 'tok-1'], [12_000, 'opus', 'tok-1'], [15_000, 'flac', 'tok-1']],
      end: 'removed',
    },
    {
      // FLAC failures n = 1..9 wait 2, 4, 8, 16, 32, 64, 128, 256, 300 s, each taken up by
      // the first poll (every 3 s) at or after it; the 10th failure is final.
      name: 'FLAC fails until its attempts are used up',
      opus: ['ok'],
      flac: times(11, fail('S3 upload returned 500 Internal Server Error')),
      runMs: 1_500_000,
      calls: [
        [3_000, 'opus', 'tok-1'],
        [6_000, 'flac', 'tok-1'],
        [9_000, 'flac', 'tok-1'],
        [15_000, 'flac', 'tok-1'],
        [24_000, 'flac', 'tok-1'],
        [42_000, 'flac', 'tok-1'],
        [75_000, 'flac', 'tok-1'],
        [141_000, 'flac', 'tok-1'],
        [270_000, 'flac', 'tok-1'],
        [528_000, 'flac', 'tok-1'],
        [828_000, 'flac', 'tok-1'],
      ],
      end: { phase: 'flac', status: 'failed', retryCount: 10, lastAttemptMs: T0 + 828_000 },
    },
    {
      // Offline for longer than ten attempts would last: no attempt is used up, and the
      // take goes up once the server answers again.
      name: 'the server cannot be reached for a while',
      opus: [...times(12, fail('failed to register take: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn\'t connect to server')), 'ok'],
      flac: ['ok'],
      runMs: 60_000,
      calls: [...Array.from({ length: 13 }, (_, i): [number, 'opus', string] => [3_000 * (i + 1), 'opus', 'tok-1']), [42_000, 'flac', 'tok-1']],
      end: 'removed',
    },
    {
      // A refused token costs no attempt and is not tried again; the next token is.
      name: 'the server refuses the token',
      opus: [fail(REFUSED), 'ok'],
      flac: ['ok'],
      newTokenAt: 40_000,
      runMs: 60_000,
      calls: [[3_000, 'opus', 'tok-1'], [42_000, 'opus', 'tok-2'], [45_000, 'flac', 'tok-2']],
      end: 'removed',
    },
    {
      name: 'the status update is refused after the proxy went up',
      opus: [fail('proxy_ready status update failed after 3 attempts: proxy_ready status update returned 401 Unauthorized')],
      flac: [],
      runMs: 120_000,
      calls: [[3_000, 'opus', 'tok-1']],
      end: { phase: 'opus', status: 'pending', retryCount: 0, lastAttemptMs: 0 },
    },
  ];

  it.each(rows)('$name', async (row) => {
    const q = await started();
    script(row.opus, row.flac);
    expect(q.enqueueUpload(take('t1', { durationMs: 4200, startFrame: 96000 }))).toBe('queued');

    if (row.newTokenAt !== undefined) {
      await vi.advanceTimersByTimeAsync(row.newTokenAt);
      signIn('u-ana', 'tok-2');
      await vi.advanceTimersByTimeAsync(row.runMs - row.newTokenAt);
    } else {
      await vi.advanceTimersByTimeAsync(row.runMs);
    }

    expect(callLog()).toEqual(row.calls.map(([at, phase, token]) => [at, phase, 't1', token]));
    const items = q.uploadQueueState.getState().items;
    if (row.end === 'removed') {
      expect(items).toEqual([]);
      expect(stored()).toEqual({ version: 1, items: [] });
      expect(vi.getTimerCount()).toBe(0); // nothing left to poll for
    } else {
      expect(items).toEqual([expect.objectContaining(row.end)]);
      expect(stored().items).toEqual([expect.objectContaining(row.end)]);
    }
  });

  it('sends each phase its arguments, with the token of the moment', async () => {
    const q = await started();
    q.enqueueUpload(take('t1', { durationMs: 4200, startFrame: 96000 }));
    await vi.advanceTimersByTimeAsync(3_000);
    signIn('u-ana', 'tok-rotated');
    await vi.advanceTimersByTimeAsync(3_000);

    const common = { takeId: 't1', trackId: 'tr1', projectId: 'p1', wavPath: '/home/ana/Vorlane/p1/recordings/t1.wav', apiUrl: SERVER, sampleRate: 48000 };
    expect(native.calls.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'upload_take_opus', args: { ...common, authToken: 'tok-1', durationMs: 4200, startFrame: 96000 } },
      { cmd: 'upload_take_flac', args: { ...common, authToken: 'tok-rotated' } },
    ]);
  });

  // The item's last failure is placed so that the first poll (3 s after start) falls
  // exactly on the end of its wait, or one millisecond before it.
  it.each([
    [1, 2_000],
    [2, 4_000],
    [3, 8_000],
    [4, 16_000],
    [5, 32_000],
    [6, 64_000],
    [7, 128_000],
    [8, 256_000],
    [9, 300_000],
  ])('after failure %i the item waits exactly %i ms', async (retryCount, delay) => {
    const firstPoll = T0 + 3_000;
    window.localStorage.setItem(KEY, JSON.stringify({ version: 1, items: [
      storedItem('due', { retryCount, lastAttemptMs: firstPoll - delay }),
      storedItem('early', { retryCount, lastAttemptMs: firstPoll - delay + 1 }),
    ] }));
    script([deferred()]); // 'due' stays in flight, so the next poll looks at 'early'
    await started();

    await vi.advanceTimersByTimeAsync(3_000);
    expect(callLog()).toEqual([[3_000, 'opus', 'due', 'tok-1']]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(callLog()).toEqual([[3_000, 'opus', 'due', 'tok-1'], [6_000, 'opus', 'early', 'tok-1']]);
  });

  it('keeps one item when a take is queued twice', async () => {
    const q = await started();
    expect(q.enqueueUpload(take('t1'))).toBe('queued');
    expect(q.enqueueUpload(take('t1'))).toBe('duplicate');
    expect(q.uploadQueueState.getState().items).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1'], [6_000, 'flac', 't1', 'tok-1']]);
  });
});

describe('the poll timer while an upload is in flight', () => {
  it('follows a slow Opus phase with the FLAC phase without a new enqueue', async () => {
    const slow = deferred();
    script([slow]);
    const q = await started();
    q.enqueueUpload(take('t1'));

    await vi.advanceTimersByTimeAsync(13_000);
    expect(q.uploadQueueState.getState().items[0]).toMatchObject({ phase: 'opus', status: 'uploading' });
    slow.resolve();
    await vi.advanceTimersByTimeAsync(10_000);

    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1'], [15_000, 'flac', 't1', 'tok-1']]);
    expect(q.uploadQueueState.getState().items).toEqual([]);
  });

  it('retries a lone upload that failed after a long flight', async () => {
    const slow = deferred();
    script([slow, 'ok']);
    const q = await started();
    q.enqueueUpload(take('t1'));

    await vi.advanceTimersByTimeAsync(13_000);
    slow.reject('upload failed: connection reset');
    await vi.advanceTimersByTimeAsync(20_000);

    // Failed at 13 s, due at 15 s.
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1'], [15_000, 'opus', 't1', 'tok-1'], [18_000, 'flac', 't1', 'tok-1']]);
    expect(q.uploadQueueState.getState().items).toEqual([]);
  });

  it('lets a second take fail, wait and go through while the first is still in flight', async () => {
    const stuck = deferred();
    script([stuck, fail('take registration failed (502 Bad Gateway): '), 'ok'], ['ok']);
    const q = await started();
    q.enqueueUpload(take('a'));
    q.enqueueUpload(take('b'));

    await vi.advanceTimersByTimeAsync(30_000);

    expect(callLog()).toEqual([
      [3_000, 'opus', 'a', 'tok-1'],
      [6_000, 'opus', 'b', 'tok-1'],
      [9_000, 'opus', 'b', 'tok-1'],
      [12_000, 'flac', 'b', 'tok-1'],
    ]);
    expect(q.uploadQueueState.getState().items).toEqual([expect.objectContaining({ takeId: 'a', status: 'uploading' })]);
  });
});

describe('restart', () => {
  it('starts an interrupted phase again after a restart, with the current token', async () => {
    const never = deferred();
    script(['ok'], [never]);
    const first = await started();
    first.enqueueUpload(take('t1'));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(stored().items[0]).toMatchObject({ phase: 'flac', status: 'uploading' });
    for (const stop of stops) stop(); // the page goes away mid-upload
    stops = [];

    native.calls = [];
    signIn('u-ana', 'tok-next-day');
    const second = await started();
    expect(second.uploadQueueState.getState().items).toEqual([expect.objectContaining({ takeId: 't1', phase: 'flac', status: 'pending' })]);
    expect(stored().items[0]).toMatchObject({ status: 'pending' });

    await vi.advanceTimersByTimeAsync(3_000);
    expect(callLog()).toEqual([[9_000, 'flac', 't1', 'tok-next-day']]);
    expect(second.uploadQueueState.getState().items).toEqual([]);
  });

  it('drops exhausted items on restart and resumes the others in order', async () => {
    window.localStorage.setItem(KEY, JSON.stringify({ version: 1, items: [
      storedItem('gone', { phase: 'flac', status: 'failed', retryCount: 10, lastAttemptMs: T0 - 1 }),
      storedItem('next', { phase: 'flac', status: 'uploading', retryCount: 2, lastAttemptMs: T0 - 60_000 }),
      storedItem('later'),
    ] }));
    const q = await started();
    expect(q.uploadQueueState.getState().items.map((item) => item.takeId)).toEqual(['next', 'later']);

    await vi.advanceTimersByTimeAsync(9_000);
    expect(callLog()).toEqual([[3_000, 'flac', 'next', 'tok-1'], [6_000, 'opus', 'later', 'tok-1'], [9_000, 'flac', 'later', 'tok-1']]);
  });
});

describe('accounts', () => {
  it('lets a signed-out owner\'s take wait, never uses another user\'s token, and resumes on the owner\'s return', async () => {
    const q = await started();
    q.enqueueUpload(take('t1'));
    signIn(null, null);
    await vi.advanceTimersByTimeAsync(60_000);
    signIn('u-ben', 'tok-ben');
    await vi.advanceTimersByTimeAsync(60_000);
    signIn('u-ana', 'tok-ana-again', 'https://other.example');
    await vi.advanceTimersByTimeAsync(60_000);

    expect(native.calls).toEqual([]);
    expect(q.uploadQueueState.getState().items).toEqual([
      expect.objectContaining({ takeId: 't1', ownerId: 'u-ana', apiUrl: SERVER, status: 'pending', retryCount: 0 }),
    ]);
    expect(stored().items).toEqual([expect.objectContaining({ takeId: 't1', ownerId: 'u-ana' })]);

    signIn('u-ana', 'tok-ana-again', `${SERVER}/`);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(callLog()).toEqual([[183_000, 'opus', 't1', 'tok-ana-again'], [186_000, 'flac', 't1', 'tok-ana-again']]);
  });

  it('uploads the signed-in user\'s takes past another user\'s waiting ones', async () => {
    window.localStorage.setItem(KEY, JSON.stringify({ version: 1, items: [
      storedItem('bens', { ownerId: 'u-ben' }),
      storedItem('elsewhere', { apiUrl: 'https://other.example' }),
      storedItem('anas'),
    ] }));
    const q = await started();
    await vi.advanceTimersByTimeAsync(30_000);

    expect(callLog()).toEqual([[3_000, 'opus', 'anas', 'tok-1'], [6_000, 'flac', 'anas', 'tok-1']]);
    expect(q.uploadQueueState.getState().items.map((item) => [item.takeId, item.ownerId, item.status, item.retryCount])).toEqual([
      ['bens', 'u-ben', 'pending', 0],
      ['elsewhere', 'u-ana', 'pending', 0],
    ]);
  });

  it('hands converted items to the first user signed in to their server and never sends their old token', async () => {
    window.localStorage.setItem(KEY, JSON.stringify([
      { ...take('mine'), apiUrl: SERVER, authToken: 'old-secret', phase: 'flac', status: 'uploading', retryCount: 1, lastAttemptMs: T0 - 10_000 },
      { ...take('theirs'), apiUrl: 'https://other.example', authToken: 'old-secret', status: 'pending', retryCount: 0, lastAttemptMs: 0 },
    ]));
    signIn(null, null);
    const q = await started();
    expect(storedText()).not.toContain('old-secret');
    expect(stored().version).toBe(1);

    await vi.advanceTimersByTimeAsync(6_000);
    expect(native.calls).toEqual([]);
    script([], [fail('upload failed: connection reset')]);
    signIn('u-cleo', 'tok-cleo');
    await vi.advanceTimersByTimeAsync(3_000);

    expect(callLog()).toEqual([[9_000, 'flac', 'mine', 'tok-cleo']]);
    expect(q.uploadQueueState.getState().items).toEqual([
      expect.objectContaining({ takeId: 'mine', ownerId: 'u-cleo', retryCount: 2 }),
      expect.objectContaining({ takeId: 'theirs', ownerId: null, apiUrl: 'https://other.example' }),
    ]);
    expect(stored().items[0]).toMatchObject({ ownerId: 'u-cleo' });

    // Adopted once, it is Cleo's: the next user on that server does not get it.
    signIn('u-dan', 'tok-dan');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.calls).toHaveLength(1);
  });

  it('never writes a token to storage', async () => {
    script([fail('upload failed: reset')]);
    const q = await started();
    q.enqueueUpload(take('t1'));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(q.uploadQueueState.getState().items[0]).toMatchObject({ retryCount: 1 });
    expect(storedText()).toContain('t1');
    expect(storedText()).not.toContain('tok-1');
  });
});

describe('storage problems', () => {
  it('starts empty on an unreadable value, says why, and replaces it once the queue changes', async () => {
    window.localStorage.setItem(KEY, '{"version":1,"items":[');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const q = await started();
    expect(q.uploadQueueState.getState().items).toEqual([]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('stored queue unreadable'));
    expect(storedText()).toBe('{"version":1,"items":[');

    q.enqueueUpload(take('t1'));
    expect(stored()).toEqual({ version: 1, items: [expect.objectContaining({ takeId: 't1' })] });
  });

  it('goes on in memory when storage refuses writes', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const q = await started();
    q.enqueueUpload(take('t1'));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1'], [6_000, 'flac', 't1', 'tok-1']]);
    expect(q.uploadQueueState.getState().items).toEqual([]);
  });
});

describe('starting and stopping', () => {
  it('polls once per tick when started twice, and stops timer and listener', async () => {
    const q = await freshPage();
    const stopA = q.startUploadQueue(context);
    const stopB = q.startUploadQueue(context);
    script([deferred()]);
    q.enqueueUpload(take('t1'));
    q.enqueueUpload(take('t2'));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1']]);
    expect(native.handlers.get('upload-progress')?.size).toBe(1);

    stopA();
    stopB();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1']]);
    expect(vi.getTimerCount()).toBe(0);
    expect(native.handlers.get('upload-progress')?.size).toBe(0);
  });

  it('works again after a stop and a new start', async () => {
    const q = await freshPage();
    q.startUploadQueue(context)();
    stops.push(q.startUploadQueue(context));
    q.enqueueUpload(take('t1'));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(callLog()).toEqual([[3_000, 'opus', 't1', 'tok-1'], [6_000, 'flac', 't1', 'tok-1']]);
  });

  it('makes no attempt after a stop; a command in flight still reports', async () => {
    const slow = deferred();
    script([slow]);
    const q = await started();
    q.enqueueUpload(take('t1'));
    await vi.advanceTimersByTimeAsync(3_000);
    for (const stop of stops) stop();
    stops = [];
    slow.resolve();
    await vi.advanceTimersByTimeAsync(60_000);

    expect(native.calls).toHaveLength(1);
    expect(q.uploadQueueState.getState().items[0]).toMatchObject({ phase: 'flac', status: 'pending' });
    expect(stored().items[0]).toMatchObject({ phase: 'flac', status: 'pending' });
  });

  it('refuses to queue before the queue knows who is signed in', async () => {
    const q = await freshPage();
    expect(q.enqueueUpload(take('t1'))).toBe('not-started');
    expect(q.uploadQueueState.getState().items).toEqual([]);
  });

  it('keeps uploads queued, untried, without the native side', async () => {
    native.present = false;
    const q = await started();
    expect(q.enqueueUpload(take('t1'))).toBe('queued');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.calls).toEqual([]);
    expect(stored().items).toEqual([expect.objectContaining({ takeId: 't1', status: 'pending' })]);
  });
});

describe('counts and progress for the header', () => {
  it.each<[string, string | null, string, { uploading: number; failed: number; waiting: number }]>([
    ['the owner', 'u-ana', SERVER, { uploading: 3, failed: 1, waiting: 1 }],
    ['the owner, server named with a slash', 'u-ana', `${SERVER}/`, { uploading: 3, failed: 1, waiting: 1 }],
    ['another user', 'u-ben', SERVER, { uploading: 2, failed: 1, waiting: 2 }],
    ['the owner on another server', 'u-ana', 'https://other.example', { uploading: 0, failed: 0, waiting: 4 }],
    ['nobody', null, SERVER, { uploading: 0, failed: 0, waiting: 4 }],
  ])('as seen by %s', async (_name, userId, apiBase, counts) => {
    const q = await started();
    const item = (id: string, extra: Partial<UploadItem>): UploadItem => ({ ...(storedItem(id) as unknown as UploadItem), ...extra });
    q.uploadQueueState.setState({
      items: [
        item('in-flight', { status: 'uploading' }),
        item('waiting-flac', { phase: 'flac', retryCount: 3, lastAttemptMs: T0 }),
        item('exhausted', { phase: 'flac', status: 'failed', retryCount: 10, lastAttemptMs: T0 }),
        item('bens', { ownerId: 'u-ben', status: 'uploading' }),
        item('unowned', { ownerId: null }),
        item('bens-failed', { ownerId: 'u-ben', status: 'failed', retryCount: 10 }),
      ],
    });

    signIn(userId, userId === null ? null : 'tok', apiBase);
    q.accountChanged();
    expect(q.selectUploadCounts(q.uploadQueueState.getState())).toEqual(counts);
  });

  it('follows byte progress of a take in flight and forgets it when the phase ends', async () => {
    const slow = deferred();
    script([slow]);
    const q = await started();
    q.enqueueUpload(take('t1'));
    const progress = () => q.selectTakeProgress('t1')(q.uploadQueueState.getState());

    emitProgress({ take_id: 't1', status: 'uploading-opus' });
    expect(progress()).toBeNull(); // not in flight yet

    await vi.advanceTimersByTimeAsync(3_000);
    emitProgress({ take_id: 't1', status: 'uploading-opus' });
    expect(progress()).toEqual({ status: 'uploading-opus', bytesSent: null, bytesTotal: null, fraction: null });
    emitProgress({ take_id: 't1', status: 'uploading-opus', bytes_sent: 2_500, bytes_total: 10_000 });
    expect(progress()).toEqual({ status: 'uploading-opus', bytesSent: 2_500, bytesTotal: 10_000, fraction: 0.25 });
    emitProgress({ take_id: 't1', status: 'uploading-opus', bytes_sent: 4_000, bytes_total: 0 });
    expect(progress()?.fraction).toBeNull();

    // Download progress shares the event; takes that are not queued are not ours.
    emitProgress({ take_id: 't1', status: 'downloading-opus', bytes_received: 10, bytes_total: 20 });
    emitProgress({ take_id: 'other', status: 'uploading-opus', bytes_sent: 1, bytes_total: 2 });
    emitProgress('garbage');
    expect(progress()?.status).toBe('uploading-opus');
    expect(q.uploadQueueState.getState().progress).not.toHaveProperty('other');

    slow.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(progress()).toBeNull();
  });
});
