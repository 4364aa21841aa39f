// Nonces of the messages this page sent, so that the server's echo of one's own
// message is recognised and dropped.

const REMEMBER_MS = 30_000;

let counter = 0; // per page load, never reset
/** Nonce → when it may be forgotten; insertion order is expiry order. */
const sent = new Map<string, number>();

function forgetExpired(now: number): void {
  for (const [nonce, expires] of sent) {
    if (expires > now) return;
    sent.delete(nonce);
  }
}

/** A new nonce, remembered for 30 s. */
export function newNonce(): string {
  counter += 1;
  const now = Date.now();
  forgetExpired(now);
  const nonce = `${now}-${counter}`;
  sent.set(nonce, now + REMEMBER_MS);
  return nonce;
}

/** For a message that never left: nothing will echo it. */
export function forgetNonce(nonce: string): void {
  sent.delete(nonce);
}

export function isOwnNonce(nonce: unknown): boolean {
  forgetExpired(Date.now());
  return typeof nonce === 'string' && sent.has(nonce);
}

export function clearNonces(): void {
  sent.clear();
}
