/** The window's script message handler, or undefined when the page runs in an ordinary browser. */
export function nativeHandler(): VorlaneNativeHandler | undefined {
  return window.webkit?.messageHandlers?.native;
}

/** True inside the Vorlane window, where native commands can be called. */
export function hasNative(): boolean {
  return nativeHandler() !== undefined;
}
