import { describe, expect, it } from 'vitest';
import { isDue, isTokenRefused, isUnreachable, retryDelayMs } from './schedule';

describe('retry back-off', () => {
  it.each([
    [1, 2_000],
    [2, 4_000],
    [3, 8_000],
    [4, 16_000],
    [5, 32_000],
    [6, 64_000],
    [7, 128_000],
    [8, 256_000],
    [9, 300_000],
  ])('waits %i failures → %i ms', (failures, delay) => {
    expect(retryDelayMs(failures)).toBe(delay);
  });

  it.each([
    ['never failed', { retryCount: 0, lastAttemptMs: 0 }, 5, true],
    ['one ms before the wait is over', { retryCount: 1, lastAttemptMs: 10_000 }, 11_999, false],
    ['the moment the wait is over', { retryCount: 1, lastAttemptMs: 10_000 }, 12_000, true],
    ['capped wait not over', { retryCount: 9, lastAttemptMs: 10_000 }, 309_999, false],
    ['capped wait over', { retryCount: 9, lastAttemptMs: 10_000 }, 310_000, true],
    ['last failure in the future (clock set back)', { retryCount: 3, lastAttemptMs: 50_000 }, 20_000, true],
  ])('due: %s', (_name, item, now, due) => {
    expect(isDue(item, now)).toBe(due);
  });
});

describe('refused tokens', () => {
  it.each([
    ['take registration failed (401 Unauthorized): {"error":"expired"}', true],
    ['re-register for FLAC URL failed (401 Unauthorized): ', true],
    ['proxy_ready status update failed after 3 attempts: proxy_ready status update returned 401 Unauthorized', true],
    ['ready status update failed after 3 attempts: ready status update returned 401 Unauthorized', true],
    // The storage service's addresses carry no token: its 401 is an ordinary failure.
    ['S3 upload returned 401 Unauthorized', false],
    ['take registration failed (403 Forbidden): not a member', false],
    ['take registration failed (500 Internal Server Error): 401 rows', false],
    ['failed to read /home/u/4011/take.opus: No such file', false],
    ['opus encode failed: unreadable file', false],
  ])('%s → %s', (error, refused) => {
    expect(isTokenRefused(error)).toBe(refused);
  });
});

describe('an unreachable server', () => {
  it.each([
    ["failed to register take: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect to server", true],
    ['re-register for FLAC URL failed: Could not resolve host: studio.example', true],
    ['S3 upload failed: Connection timed out after 30001 milliseconds', true],
    // The server answered: the failure is about the take or the server's state.
    ['take registration failed (503 Service Unavailable): Failed to connect to the database', false],
    ['failed to register take: timed out', false],
    ['opus encode failed: unreadable file', false],
  ])('%s → %s', (error, unreachable) => {
    expect(isUnreachable(error)).toBe(unreachable);
  });
});
