// Writing vault takes into the project's folder through the native side, one at a time
// per take, and remembering which takes are there.

import { useCallback, useRef, useState } from 'react';
import type { Project, VaultTake } from '../../api/types';
import { getAuthToken } from '../../api/token';
import { getApiBase } from '../../lib/apiBase';
import { invoke } from '../../lib/native';
import { clearTransfer } from '../../transfers';
import { exportTakeArgs } from './exportTake';

export type ExportOutcome = { ok: true } | { ok: false; reason: string };

export interface TakeExports {
  localIds: ReadonlySet<string>;
  busyIds: ReadonlySet<string>;
  /** Why the last download of a take failed. */
  errors: Readonly<Record<string, string>>;
  /** Replaces the known local takes with the native side's list. */
  setLocalIds: (ids: Iterable<string>) => void;
  exportTake: (take: VaultTake) => Promise<ExportOutcome>;
  /** Downloads the takes not here yet, in the given order; stops at the first failure. */
  exportMissing: (takes: readonly VaultTake[]) => Promise<ExportOutcome & { takeId?: string }>;
}

export function reasonOf(err: unknown, fallback = 'Download failed'): string {
  if (typeof err === 'string' && err.trim() !== '') return err;
  if (err instanceof Error && err.message.trim() !== '') return err.message;
  return fallback;
}

export function useTakeExports(project: Project | null, userId: string | null): TakeExports {
  const [localIds, setLocal] = useState<ReadonlySet<string>>(() => new Set());
  const [busyIds, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const [errors, setErrors] = useState<Readonly<Record<string, string>>>({});
  // The loop in exportMissing reads these between awaits, when the state it closed over is old.
  const localRef = useRef(localIds);
  const busyRef = useRef(busyIds);

  const setLocalIds = useCallback((ids: Iterable<string>) => {
    localRef.current = new Set(ids);
    setLocal(localRef.current);
  }, []);

  const markBusy = (takeId: string, on: boolean) => {
    const next = new Set(busyRef.current);
    if (on) next.add(takeId);
    else next.delete(takeId);
    busyRef.current = next;
    setBusy(next);
  };

  const exportTake = async (take: VaultTake): Promise<ExportOutcome> => {
    if (project === null) return { ok: false, reason: 'The project is not loaded' };
    if (localRef.current.has(take.id) || busyRef.current.has(take.id)) return { ok: true };
    markBusy(take.id, true);
    setErrors(({ [take.id]: _old, ...rest }) => rest);
    try {
      await invoke<string>(
        'export_take',
        exportTakeArgs(take, { project, userId, apiUrl: getApiBase(), authToken: getAuthToken() ?? '' }),
      );
      // The export is not in the take list of the local session, so it is added here.
      localRef.current = new Set(localRef.current).add(take.id);
      setLocal(localRef.current);
      return { ok: true };
    } catch (err) {
      const reason = reasonOf(err);
      console.log(`[vault] export of ${take.id} failed:`, err);
      clearTransfer(take.id, 'exporting');
      setErrors((old) => ({ ...old, [take.id]: reason }));
      return { ok: false, reason };
    } finally {
      markBusy(take.id, false);
    }
  };

  const exportMissing = async (takes: readonly VaultTake[]) => {
    for (const take of takes) {
      if (localRef.current.has(take.id) || busyRef.current.has(take.id)) continue;
      const outcome = await exportTake(take);
      if (!outcome.ok) return { ...outcome, takeId: take.id };
    }
    return { ok: true as const };
  };

  return { localIds, busyIds, errors, setLocalIds, exportTake, exportMissing };
}
