// Globals shared between the page and the native window.

/** The script message handler the window registers as "native". */
interface VorlaneNativeHandler {
  /** Takes `{"cmd": ..., "args": {...}}` as JSON text; answers JSON text `{"ok": ...}` or `{"error": "..."}`. */
  postMessage(message: string): Promise<unknown>;
}

/** One delivery from the native side: `[event name, payload]` pairs in emission order. */
type VorlaneEventBatch = ReadonlyArray<readonly [string, unknown]>;

interface Window {
  /** Present only inside the Vorlane window. */
  webkit?: {
    messageHandlers?: {
      native?: VorlaneNativeHandler;
    };
  };
  /** Installed by the bridge; the native side calls it with each batch of events. */
  __vorlaneEvents?: (batch: VorlaneEventBatch) => void;
  /** Installed by the bridge; the native side awaits it (with its own time limit) before quitting. */
  __vorlaneBeforeQuit?: () => Promise<void>;
}
