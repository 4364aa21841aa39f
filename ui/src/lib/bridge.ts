// The page's side of the native bridge: commands go out through the window's
// script message handler and come back as promises; events arrive in batches
// through window.__vorlaneEvents; window.__vorlaneBeforeQuit lets the page
// finish its work before the window closes.
//
// Failures are plain strings, not Error objects: the interface shows them as text.

import { hasNative, nativeHandler } from './nativeHost';

export { hasNative };

export type Unlisten = () => void;

function describe(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads the handler's answer: resolves with the "ok" value, rejects with the "error" text. */
function settle<T>(cmd: string, reply: unknown): T {
  let answer: unknown = reply;
  if (typeof reply === 'string') {
    try {
      answer = JSON.parse(reply);
    } catch {
      throw `${cmd}: unreadable answer from the native side: ${reply}`;
    }
  }
  if (isRecord(answer)) {
    if ('error' in answer) throw describe(answer['error']);
    if ('ok' in answer) return answer['ok'] as T;
  }
  throw `${cmd}: unreadable answer from the native side: ${describe(answer)}`;
}

/**
 * Calls a native command. Resolves with its result; rejects with the command's
 * error text, or with a text naming the command when it could not be delivered.
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = nativeHandler();
  if (handler === undefined) {
    throw `${cmd}: the native bridge is not available (running outside the Vorlane window)`;
  }
  let message: string;
  try {
    message = JSON.stringify({ cmd, args });
  } catch (err) {
    throw `${cmd}: arguments cannot be sent: ${describe(err)}`;
  }
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
  } catch (err) {
    throw `${cmd}: the native bridge failed: ${describe(err)}`;
  }
  return settle<T>(cmd, reply);
}

// ---- events ----

interface Registration {
  readonly handler: (payload: unknown) => void;
  active: boolean;
}

const listeners = new Map<string, Registration[]>();

/** Calls `handler` with the payload of every `event` until the returned function is called. */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  const registration: Registration = { handler: handler as (payload: unknown) => void, active: true };
  const list = listeners.get(event);
  if (list === undefined) listeners.set(event, [registration]);
  else list.push(registration);
  return () => {
    if (!registration.active) return;
    registration.active = false;
    const current = listeners.get(event);
    if (current === undefined) return;
    const remaining = current.filter((r) => r !== registration);
    if (remaining.length === 0) listeners.delete(event);
    else listeners.set(event, remaining);
  };
}

/** Delivers an event of the page's own to the same listeners as native events, synchronously. */
export function emit(event: string, payload?: unknown): void {
  const list = listeners.get(event);
  if (list === undefined) return;
  // A snapshot: handlers added while delivering wait for the next event;
  // handlers removed while delivering are skipped through `active`.
  for (const registration of [...list]) {
    if (!registration.active) continue;
    try {
      registration.handler(payload);
    } catch (err) {
      console.error(`[bridge] a "${event}" listener failed:`, err);
    }
  }
}

function deliverBatch(batch: VorlaneEventBatch): void {
  if (!Array.isArray(batch)) {
    console.error('[bridge] ignored an event batch that is not a list:', batch);
    return;
  }
  for (const entry of batch) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string') {
      console.error('[bridge] ignored a malformed event:', entry);
      continue;
    }
    emit(entry[0], entry[1]);
  }
}

// ---- before quit ----

const beforeQuitHooks = new Set<() => Promise<void> | void>();

/**
 * Registers work to finish before the window closes. All hooks run together
 * and are awaited; one that fails does not keep the others from finishing.
 */
export function onBeforeQuit(hook: () => Promise<void> | void): Unlisten {
  const entry = (): Promise<void> | void => hook();
  beforeQuitHooks.add(entry);
  return () => {
    beforeQuitHooks.delete(entry);
  };
}

async function runBeforeQuit(): Promise<void> {
  const results = await Promise.allSettled([...beforeQuitHooks].map((hook) => Promise.resolve().then(hook)));
  for (const result of results) {
    if (result.status === 'rejected') console.error('[bridge] a before-quit hook failed:', result.reason);
  }
}

window.__vorlaneEvents = deliverBatch;
window.__vorlaneBeforeQuit = runBeforeQuit;
