// Calling native commands from the store: the failure rules in one place. Arguments are never
// logged (some carry the sign-in token).

import { hasNative, invoke } from '../../lib/native';
import { model } from './state';

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Runs a command that decides an action: resolves true when it succeeded, false (logged) when not. */
export async function attempt(cmd: string, args: Record<string, unknown> = {}): Promise<boolean> {
  try {
    await invoke<unknown>(cmd, args);
    return true;
  } catch (err) {
    console.error(`[audio-store] ${cmd} failed:`, errorText(err));
    return false;
  }
}

/** Runs a command whose failure the action lives with (logged). */
export async function quietly(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  await attempt(cmd, args);
}

/** Whether engine commands can run: the bridge is there and the project's engine started. */
export const engineReady = (): boolean => hasNative() && model().initialized;
