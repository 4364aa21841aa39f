// The take upload queue: every take recorded or imported here goes to the project server
// in two phases, the Opus proxy (`upload_take_opus`) and then the FLAC master
// (`upload_take_flac`). The queue keeps the order, retries with back-off, survives
// restarts through browser storage and shows its progress in `uploadQueueState`.
//
// Items remember who queued them and for which server, never a token. An item is tried
// only while its owner is signed in to its server, with the token of that moment; items of
// another account wait untouched. The poll timer runs while anything is pending or in
// flight, so a phase that ends (well or badly) is followed up without a new enqueue.

import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { hasNative, invoke, listen, type Unlisten } from '../lib/native';
import { isDue, isTokenRefused, isUnreachable, MAX_ATTEMPTS, POLL_INTERVAL_MS } from './schedule';
import { readStoredQueue, writeStoredQueue } from './storage';
import { normalizeBase, type UploadAccount, type UploadItem, type UploadPhase, type UploadRequest } from './types';

export type { UploadAccount, UploadItem, UploadPhase, UploadRequest, UploadStatus } from './types';
export { MAX_ATTEMPTS, POLL_INTERVAL_MS, retryDelayMs } from './schedule';
export { UPLOAD_QUEUE_KEY } from './storage';

/** What the queue needs to know about the signed-in user; the application supplies it. */
export interface UploadContext {
  /** The signed-in user's id, or null when nobody is signed in. */
  userId(): string | null;
  /** The current bearer token, or null when nobody is signed in. */
  token(): string | null;
  /** The server base the user is signed in to. */
  apiBase(): string;
}

/** A take's transfer as its last "upload-progress" event told it. */
export interface TakeProgress {
  /** The stage word of the event ("uploading-opus", "encoding-flac", "uploading-flac", "ready"). */
  status: string;
  bytesSent: number | null;
  bytesTotal: number | null;
  /** bytesSent / bytesTotal when the total is known, else null. */
  fraction: number | null;
}

export interface UploadQueueState {
  /** The queue in order of arrival, of every account on this machine. */
  items: readonly UploadItem[];
  /** Progress of the takes whose command is running, by take id. Not stored. */
  progress: Readonly<Record<string, TakeProgress>>;
  /** Who is signed in where, as the queue last looked; null when nobody is. */
  account: UploadAccount | null;
}

export const uploadQueueState = create<UploadQueueState>()(() => ({ items: [], progress: {}, account: null }));

export type EnqueueResult = 'queued' | 'duplicate' | 'not-started';

let context: UploadContext | null = null;
let loaded = false;
let running: { stop: () => void } | null = null;
let timer: ReturnType<typeof setInterval> | null = null;
/** The token a server refused; no attempt is made with it again. Kept in memory only. */
let refusedToken: string | null = null;

const COMMANDS: Record<UploadPhase, string> = { opus: 'upload_take_opus', flac: 'upload_take_flac' };
const PHASE_NAMES: Record<UploadPhase, string> = { opus: 'Opus', flac: 'FLAC' };

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function setItems(items: readonly UploadItem[]): void {
  uploadQueueState.setState({ items });
  writeStoredQueue(items);
}

function updateItem(takeId: string, change: (item: UploadItem) => UploadItem): void {
  setItems(uploadQueueState.getState().items.map((item) => (item.takeId === takeId ? change(item) : item)));
}

function forgetProgress(takeId: string): void {
  const { progress } = uploadQueueState.getState();
  if (!(takeId in progress)) return;
  const rest = { ...progress };
  delete rest[takeId];
  uploadQueueState.setState({ progress: rest });
}

/** Loads the stored queue the first time the queue is used in this page. */
function ensureLoaded(): void {
  if (loaded) return;
  loaded = true;
  const restored = readStoredQueue();
  // Anything queued in memory before the first load stays, after the stored items.
  const stored = new Set(restored.items.map((item) => item.takeId));
  const items = [...restored.items, ...uploadQueueState.getState().items.filter((item) => !stored.has(item.takeId))];
  uploadQueueState.setState({ items });
  // Writing back at once removes what a converted value still held (tokens among it).
  if (restored.understood) writeStoredQueue(items);
}

function currentAccount(): UploadAccount | null {
  const userId = context?.userId() ?? null;
  if (context === null || userId === null || userId === '') return null;
  return { userId, apiBase: normalizeBase(context.apiBase()) };
}

function refreshAccount(): UploadAccount | null {
  const account = currentAccount();
  const known = uploadQueueState.getState().account;
  if (account?.userId !== known?.userId || account?.apiBase !== known?.apiBase) {
    uploadQueueState.setState({ account });
  }
  return account;
}

/** True when the item is the account's to upload (an ownerless item on its server is about to be). */
function belongsTo(item: UploadItem, account: UploadAccount): boolean {
  return (item.ownerId === null || item.ownerId === account.userId) && item.apiUrl === account.apiBase;
}

function adoptOwnerless(account: UploadAccount): void {
  const { items } = uploadQueueState.getState();
  const adopted = items.filter((item) => item.ownerId === null && item.apiUrl === account.apiBase);
  if (adopted.length === 0) return;
  console.log(`[upload-queue] ${adopted.length} uploads without an owner now belong to user ${account.userId}`);
  setItems(items.map((item) => (adopted.includes(item) ? { ...item, ownerId: account.userId } : item)));
}

/** Runs the timer while any item is pending or in flight and the queue is started; stops it otherwise. */
function settleTimer(): void {
  const work = running !== null && uploadQueueState.getState().items.some((item) => item.status !== 'failed');
  if (work && timer === null) {
    timer = setInterval(poll, POLL_INTERVAL_MS);
  } else if (!work && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

/** Starts at most one due upload of the signed-in user. */
function poll(): void {
  const account = refreshAccount();
  const token = context?.token() ?? null;
  if (account !== null) adoptOwnerless(account);
  if (account !== null && token !== null && token !== '' && token !== refusedToken) {
    const now = Date.now();
    const next = uploadQueueState
      .getState()
      .items.find((item) => item.status === 'pending' && belongsTo(item, account) && isDue(item, now));
    if (next !== undefined) void attempt(next, token);
  }
  settleTimer();
}

async function attempt(item: UploadItem, token: string): Promise<void> {
  const { takeId, phase } = item;
  updateItem(takeId, (current) => ({ ...current, status: 'uploading' }));
  const args: Record<string, unknown> = {
    takeId,
    trackId: item.trackId,
    projectId: item.projectId,
    wavPath: item.wavPath,
    apiUrl: item.apiUrl,
    authToken: token,
    sampleRate: item.sampleRate,
  };
  if (phase === 'opus') {
    args['durationMs'] = item.durationMs;
    args['startFrame'] = item.startFrame;
  }
  try {
    await invoke<null>(COMMANDS[phase], args);
    succeeded(takeId, phase);
  } catch (err) {
    failed(takeId, phase, token, errorText(err));
  }
  settleTimer();
}

/** The item whose `phase` command just ended, if it is still the one that was started. */
function startedItem(takeId: string, phase: UploadPhase): UploadItem | undefined {
  return uploadQueueState
    .getState()
    .items.find((item) => item.takeId === takeId && item.phase === phase && item.status === 'uploading');
}

function succeeded(takeId: string, phase: UploadPhase): void {
  forgetProgress(takeId);
  if (startedItem(takeId, phase) === undefined) return;
  if (phase === 'opus') {
    console.log('[upload-queue] Opus phase complete:', takeId);
    updateItem(takeId, (item) => ({ ...item, phase: 'flac', status: 'pending', retryCount: 0, lastAttemptMs: 0 }));
  } else {
    console.log('[upload-queue] FLAC phase complete, upload done:', takeId);
    setItems(uploadQueueState.getState().items.filter((item) => item.takeId !== takeId));
  }
}

function failed(takeId: string, phase: UploadPhase, token: string, error: string): void {
  forgetProgress(takeId);
  const item = startedItem(takeId, phase);
  if (item === undefined) return;
  if (isTokenRefused(error)) {
    // Not the take's fault: the attempt does not count, and nothing more is tried with
    // this token; the next token (a new sign-in) picks the item up again.
    refusedToken = token;
    console.log(`[upload-queue] ${PHASE_NAMES[phase]} refused the sign-in; waiting for a new one:`, takeId, error);
    updateItem(takeId, (current) => ({ ...current, status: 'pending' }));
    return;
  }
  if (isUnreachable(error)) {
    // Offline: the take waits, as long as it takes, without using up its attempts.
    console.log(`[upload-queue] ${PHASE_NAMES[phase]} waits for the server:`, takeId, error);
    updateItem(takeId, (current) => ({ ...current, status: 'pending', lastAttemptMs: Date.now() }));
    return;
  }
  const retryCount = item.retryCount + 1;
  console.log(`[upload-queue] ${PHASE_NAMES[phase]} failed (attempt ${retryCount}/${MAX_ATTEMPTS}):`, takeId, error);
  updateItem(takeId, (current) => ({
    ...current,
    status: retryCount >= MAX_ATTEMPTS ? 'failed' : 'pending',
    retryCount,
    lastAttemptMs: Date.now(),
  }));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function byteCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** "upload-progress" for a queued take. Download progress shares the event and is not ours. */
function onProgress(payload: unknown): void {
  if (!isRecord(payload)) return;
  const takeId = payload['take_id'];
  const status = payload['status'];
  if (typeof takeId !== 'string' || typeof status !== 'string' || status.startsWith('downloading')) return;
  const { items, progress } = uploadQueueState.getState();
  if (!items.some((item) => item.takeId === takeId && item.status === 'uploading')) return;
  const bytesSent = byteCount(payload['bytes_sent']);
  const bytesTotal = byteCount(payload['bytes_total']);
  const fraction = bytesSent !== null && bytesTotal !== null && bytesTotal > 0 ? Math.min(1, bytesSent / bytesTotal) : null;
  uploadQueueState.setState({ progress: { ...progress, [takeId]: { status, bytesSent, bytesTotal, fraction } } });
}

/**
 * Starts working through the queue: restores the stored queue (the first time in this
 * page), follows "upload-progress" and polls every 3 s. Returns the function that stops
 * it (timer and listener; commands in flight still report into the queue). A second call
 * while started takes the new context and returns the same stop function.
 */
export function startUploadQueue(uploadContext: UploadContext): () => void {
  context = uploadContext;
  ensureLoaded();
  refreshAccount();
  if (running !== null) return running.stop;
  if (!hasNative()) {
    console.log('[upload-queue] no native side; queued uploads wait');
    return () => {};
  }
  const waiting = uploadQueueState.getState().items.filter((item) => item.status !== 'failed').length;
  if (waiting > 0) console.log(`[upload-queue] resuming ${waiting} pending uploads`);
  const unlisten: Unlisten = listen<unknown>('upload-progress', onProgress);
  const handle = {
    stop: () => {
      if (running !== handle) return;
      running = null;
      unlisten();
      settleTimer();
    },
  };
  running = handle;
  settleTimer();
  return handle.stop;
}

/**
 * Queues a take for upload, owned by the user signed in now and bound to the current
 * server (a take queued while nobody is signed in goes to the next user signed in to
 * that server). Needs the context of `startUploadQueue`.
 */
export function enqueueUpload(request: UploadRequest): EnqueueResult {
  if (context === null) {
    console.error('[upload-queue] the queue has not been started; upload not queued:', request.takeId);
    return 'not-started';
  }
  ensureLoaded();
  const { items } = uploadQueueState.getState();
  if (items.some((item) => item.takeId === request.takeId)) {
    console.log('[upload-queue] duplicate enqueue skipped:', request.takeId);
    return 'duplicate';
  }
  const owner = context.userId();
  const item: UploadItem = {
    takeId: request.takeId,
    trackId: request.trackId,
    projectId: request.projectId,
    wavPath: request.wavPath,
    sampleRate: request.sampleRate,
    durationMs: request.durationMs ?? null,
    startFrame: request.startFrame ?? null,
    ownerId: owner === null || owner === '' ? null : owner,
    apiUrl: normalizeBase(context.apiBase()),
    phase: 'opus',
    status: 'pending',
    retryCount: 0,
    lastAttemptMs: 0,
  };
  setItems([...items, item]);
  refreshAccount();
  settleTimer();
  return 'queued';
}

/** Tells the queue that the user signed in, out or switched, so the counts follow at once. */
export function accountChanged(): void {
  refreshAccount();
  settleTimer();
}

export interface UploadCounts {
  /** The signed-in user's items still on their way (pending or in flight): "Uploading ({n})". */
  uploading: number;
  /** The signed-in user's items that used up their attempts: "{n} failed". */
  failed: number;
  /** Items of other accounts or servers, waiting for their owner. */
  waiting: number;
}

export function selectUploadCounts(state: UploadQueueState): UploadCounts {
  const counts: UploadCounts = { uploading: 0, failed: 0, waiting: 0 };
  for (const item of state.items) {
    if (state.account === null || !belongsTo(item, state.account)) {
      if (item.status !== 'failed') counts.waiting += 1;
    } else if (item.status === 'failed') {
      counts.failed += 1;
    } else {
      counts.uploading += 1;
    }
  }
  return counts;
}

export function useUploadCounts(): UploadCounts {
  return uploadQueueState(useShallow(selectUploadCounts));
}

/**
 * How far the signed-in user's take in flight has gone through its current file (0..1),
 * or null when none of theirs is moving or its size is not known yet.
 */
export function selectUploadFraction(state: UploadQueueState): number | null {
  const { account } = state;
  if (account === null) return null;
  const moving = state.items.find((item) => item.status === 'uploading' && belongsTo(item, account));
  return moving === undefined ? null : (state.progress[moving.takeId]?.fraction ?? null);
}

export function selectTakeProgress(takeId: string): (state: UploadQueueState) => TakeProgress | null {
  return (state) => state.progress[takeId] ?? null;
}

export function useTakeProgress(takeId: string): TakeProgress | null {
  return uploadQueueState(selectTakeProgress(takeId));
}
