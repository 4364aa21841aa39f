// The shapes of the take upload queue.

/** Opus proxy first, then the FLAC master. */
export type UploadPhase = 'opus' | 'flac';

/** "uploading" is only ever true within one run of the page; a restored item is "pending". */
export type UploadStatus = 'pending' | 'uploading' | 'failed';

/** What the recorder hands over when a take is ready to go to the server. */
export interface UploadRequest {
  takeId: string;
  trackId: string;
  projectId: string;
  /** Absolute path of the take's WAV file. */
  wavPath: string;
  sampleRate: number;
  durationMs?: number | null;
  startFrame?: number | null;
}

/**
 * One queued take. It names its owner and server but never holds a token: each
 * attempt uses the token of the moment, and only while that owner is signed in
 * to that server.
 */
export interface UploadItem {
  takeId: string;
  trackId: string;
  projectId: string;
  wavPath: string;
  sampleRate: number;
  durationMs: number | null;
  startFrame: number | null;
  /** The user who queued it; null until a signed-in user on `apiUrl` adopts it. */
  ownerId: string | null;
  /** Server base the take belongs to, without a trailing slash. */
  apiUrl: string;
  phase: UploadPhase;
  status: UploadStatus;
  /** Failed attempts in the current phase. */
  retryCount: number;
  /** When the last failed attempt ended (ms since the epoch), 0 when none. */
  lastAttemptMs: number;
}

/** The signed-in user and the server they are signed in to. */
export interface UploadAccount {
  userId: string;
  apiBase: string;
}

/** Server base without trailing slashes, so "https://a/" and "https://a" are one server. */
export function normalizeBase(url: string): string {
  return url.trim().replace(/\/+$/, '');
}
