// Queue items as the tests store and load them: one take of Ana's on the test server.

import type { UploadItem, UploadRequest } from './queue';

export const SERVER = 'https://srv.example';

export function take(id: string, extra: Partial<UploadRequest> = {}): UploadRequest {
  return {
    takeId: id,
    trackId: 'tr1',
    projectId: 'p1',
    wavPath: `/home/ana/Vorlane/p1/recordings/${id}.wav`,
    sampleRate: 48000,
    ...extra,
  };
}

/** A pending item of Ana's, never tried, with `extra` laid over it. */
export function queuedItem(id: string, extra: Partial<UploadItem> = {}): UploadItem {
  return {
    ...take(id),
    durationMs: null,
    startFrame: null,
    ownerId: 'u-ana',
    apiUrl: SERVER,
    phase: 'opus',
    status: 'pending',
    retryCount: 0,
    lastAttemptMs: 0,
    ...extra,
  };
}
