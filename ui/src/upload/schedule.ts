// When a queued upload may be tried again, and which failures are not the take's fault.

import type { UploadItem } from './types';

/** Attempts per phase; the last failure leaves the item "failed". */
export const MAX_ATTEMPTS = 10;

/** How often the queue looks for a due item. */
export const POLL_INTERVAL_MS = 3000;

const FIRST_DELAY_MS = 1000;
const MAX_DELAY_MS = 300_000;

/** Wait after the `retryCount`-th failure: 2 s, 4 s, … 256 s, then 300 s. */
export function retryDelayMs(retryCount: number): number {
  return Math.min(FIRST_DELAY_MS * 2 ** retryCount, MAX_DELAY_MS);
}

/**
 * True when the item may be tried at `nowMs`: it never failed, or its back-off
 * has passed. A last failure stamped in the future (the clock was set back) does
 * not hold the item up.
 */
export function isDue(item: Pick<UploadItem, 'retryCount' | 'lastAttemptMs'>, nowMs: number): boolean {
  if (item.lastAttemptMs === 0) return true;
  const waited = nowMs - item.lastAttemptMs;
  return waited < 0 || waited >= retryDelayMs(item.retryCount);
}

// The server's own refusals of the bearer token as the upload commands word them: the
// (re-)registration's "(401 Unauthorized)" and the status update's "returned 401". A 401
// from the storage service is not about the token (its addresses carry no Authorization).
const TOKEN_REFUSED = /failed \(401\b|status update returned 401\b/;

/** True when the failure says the token was refused, not that the take could not be sent. */
export function isTokenRefused(error: string): boolean {
  return TOKEN_REFUSED.test(error);
}

// The HTTP client's words for a server it could not reach at all: the network or the server
// is down, which says nothing about the take.
const HTTP_STATUS = /\(\d{3} /;
const UNREACHABLE = /Failed to connect to |Could not resolve host|Couldn't connect to server|Connection refused|Connection timed out|Network is unreachable/;

/** True when the failure says the server could not be reached (a server that answered with a status did). */
export function isUnreachable(error: string): boolean {
  return !HTTP_STATUS.test(error) && UNREACHABLE.test(error);
}
