// What the application imports to reach the native side. The bridge itself is
// a separate chunk, loaded on first use; only the presence check is synchronous.

import type { Unlisten } from './bridge';
import { hasNative } from './nativeHost';

export { hasNative };
export type { Unlisten };

type Bridge = typeof import('./bridge');

let bridge: Promise<Bridge> | null = null;

/** Loads the bridge (once); later calls share the same load. */
export function loadBridge(): Promise<Bridge> {
  if (bridge === null) {
    bridge = import('./bridge').catch((err: unknown) => {
      bridge = null; // let a later call try again
      throw err;
    });
  }
  return bridge;
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let b: Bridge;
  try {
    b = await loadBridge();
  } catch (err) {
    throw `${cmd}: the native bridge could not be loaded: ${String(err)}`;
  }
  return b.invoke<T>(cmd, args);
}

/**
 * Like the bridge's listen, but usable before the bridge has loaded: the
 * handler is attached once it has, unless the returned function was called first.
 */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  let off: Unlisten | null = null;
  let cancelled = false;
  loadBridge().then(
    (b) => {
      if (!cancelled) off = b.listen(event, handler);
    },
    (err: unknown) => console.error(`[bridge] could not listen for "${event}":`, err),
  );
  return () => {
    cancelled = true;
    off?.();
  };
}

/** Delivers a page event to the listeners once the bridge has loaded (at once when it has). */
export function emit(event: string, payload?: unknown): Promise<void> {
  return loadBridge().then((b) => b.emit(event, payload));
}

/** Like the bridge's onBeforeQuit, usable before the bridge has loaded. */
export function onBeforeQuit(hook: () => Promise<void> | void): Unlisten {
  let off: Unlisten | null = null;
  let cancelled = false;
  loadBridge().then(
    (b) => {
      if (!cancelled) off = b.onBeforeQuit(hook);
    },
    (err: unknown) => console.error('[bridge] could not register a before-quit hook:', err),
  );
  return () => {
    cancelled = true;
    off?.();
  };
}
