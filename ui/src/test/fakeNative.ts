import { vi } from 'vitest';

export type Reply = (message: string) => Promise<unknown>;

/**
 * Installs a stand-in for the window's "native" message handler and returns
 * its postMessage mock. The messages it received are JSON text, as sent.
 */
export function installFakeNative(reply: Reply = async () => '{"ok":null}') {
  const postMessage = vi.fn(reply);
  vi.stubGlobal('webkit', { messageHandlers: { native: { postMessage } } });
  return postMessage;
}

/** The commands a fake handler received, decoded. */
export function sentCommands(postMessage: ReturnType<typeof installFakeNative>): Array<{ cmd: string; args: unknown }> {
  return postMessage.mock.calls.map(([message]) => JSON.parse(message) as { cmd: string; args: unknown });
}
