// Byte progress of every take transfer the native side reports through "upload-progress":
// uploads (bytes_sent), sync downloads and exports (bytes_received). One entry per take,
// holding its latest status; finished entries go away after a short delay.

import { useMemo } from 'react';
import { create } from 'zustand';
import { formatBytes } from '../lib/format';
import { hasNative, listen, type Unlisten } from '../lib/native';

export interface TransferEntry {
  /** The status word of the latest event, e.g. "uploading-opus", "exporting". */
  status: string;
  /** Bytes moved so far; null when the latest event for this status carried none. */
  done: number | null;
  total: number | null;
}

export interface TransferState {
  byTake: Readonly<Record<string, TransferEntry>>;
}

export const transferProgress = create<TransferState>()(() => ({ byTake: {} }));

/** How long a finished transfer stays visible. */
export const FINISHED_LINGER_MS = 2500;

const dropTimers = new Map<string, ReturnType<typeof setTimeout>>();

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function byteCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** Downloads and exports end with their last byte; uploads end with "ready" (the take is marked after the bytes). */
export function isFinished(entry: TransferEntry): boolean {
  if (entry.status === 'ready') return true;
  if (entry.status.startsWith('uploading') || entry.done === null || entry.total === null) return false;
  return entry.total > 0 && entry.done >= entry.total;
}

function cancelDrop(takeId: string): void {
  const timer = dropTimers.get(takeId);
  if (timer !== undefined) clearTimeout(timer);
  dropTimers.delete(takeId);
}

function scheduleDrop(takeId: string, finished: TransferEntry): void {
  cancelDrop(takeId);
  dropTimers.set(
    takeId,
    setTimeout(() => {
      dropTimers.delete(takeId);
      // Only the entry that finished: a newer transfer of the same take stays.
      if (transferProgress.getState().byTake[takeId] === finished) clearTransfer(takeId);
    }, FINISHED_LINGER_MS),
  );
}

/** Applies one "upload-progress" payload. Exported for callers that relay progress themselves. */
export function recordTransferEvent(payload: unknown): void {
  if (!isRecord(payload)) return;
  const takeId = payload['take_id'];
  const status = payload['status'];
  if (typeof takeId !== 'string' || takeId === '' || typeof status !== 'string') return;

  const done = byteCount(payload['bytes_sent']) ?? byteCount(payload['bytes_received']);
  const total = byteCount(payload['bytes_total']);
  const previous = transferProgress.getState().byTake[takeId];
  // A bare status event within the same stage keeps the byte counts; a new stage starts without.
  const keepBytes = done === null && previous !== undefined && previous.status === status;
  const entry: TransferEntry = {
    status,
    done: keepBytes ? previous.done : done,
    total: keepBytes ? previous.total : total,
  };
  transferProgress.setState((state) => ({ byTake: { ...state.byTake, [takeId]: entry } }));
  if (isFinished(entry)) scheduleDrop(takeId, entry);
  else cancelDrop(takeId);
}

/**
 * Forgets a take's entry, e.g. after its command failed (no further event will come).
 * With `status`, only an entry of that status is forgotten.
 */
export function clearTransfer(takeId: string, status?: string): void {
  const entry = transferProgress.getState().byTake[takeId];
  if (entry === undefined || (status !== undefined && entry.status !== status)) return;
  cancelDrop(takeId);
  transferProgress.setState((state) => {
    const rest = { ...state.byTake };
    delete rest[takeId];
    return { byTake: rest };
  });
}

let holders = 0;
let unlisten: Unlisten | null = null;

/**
 * Follows "upload-progress" while anyone holds it: the listener is attached by the first
 * call and removed when every returned release has been called (each counts once).
 * Outside the Vorlane window nothing is attached.
 */
export function startTransferProgress(): Unlisten {
  if (!hasNative()) return () => {};
  holders += 1;
  if (unlisten === null) unlisten = listen<unknown>('upload-progress', recordTransferEvent);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders === 0 && unlisten !== null) {
      unlisten();
      unlisten = null;
    }
  };
}

export interface TransferView extends TransferEntry {
  /** Whole percent (rounded down, so 100 only when complete), or null without byte counts. */
  percent: number | null;
  /** E.g. "Uploading 1.2 MB of 4.0 MB (30%)", or "Encoding FLAC..." without byte counts. */
  text: string;
}

const VERBS: Readonly<Record<string, string>> = {
  'uploading-opus': 'Uploading',
  'uploading-flac': 'Uploading',
  'downloading-opus': 'Downloading',
  exporting: 'Exporting',
  'encoding-flac': 'Encoding FLAC',
};

function verbOf(status: string): string {
  const known = VERBS[status];
  if (known !== undefined) return known;
  if (status.startsWith('uploading')) return 'Uploading';
  if (status.startsWith('downloading')) return 'Downloading';
  const words = status.replace(/[-_]+/g, ' ').trim();
  return words === '' ? 'Working' : words.charAt(0).toUpperCase() + words.slice(1);
}

export function transferPercent(entry: TransferEntry): number | null {
  if (entry.done === null || entry.total === null || entry.total <= 0) return null;
  return Math.max(0, Math.min(100, Math.floor((entry.done / entry.total) * 100)));
}

export function describeTransfer(entry: TransferEntry): TransferView {
  const percent = transferPercent(entry);
  let text: string;
  if (entry.status === 'ready') text = 'Uploaded';
  else if (percent === null || entry.done === null || entry.total === null) text = `${verbOf(entry.status)}...`;
  else text = `${verbOf(entry.status)} ${formatBytes(entry.done)} of ${formatBytes(entry.total)} (${percent}%)`;
  return { ...entry, percent, text };
}

export function selectTransfer(takeId: string | null | undefined): (state: TransferState) => TransferEntry | null {
  return (state) => (takeId === null || takeId === undefined ? null : (state.byTake[takeId] ?? null));
}

/** The take's transfer as text and percentage, or null when nothing of it is moving. */
export function useTransferProgress(takeId: string | null | undefined): TransferView | null {
  const entry = transferProgress(selectTransfer(takeId));
  return useMemo(() => (entry === null ? null : describeTransfer(entry)), [entry]);
}
