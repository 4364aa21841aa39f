// The native side's answers, read into the model's shapes. Anything malformed reads as absent.

import { EMPTY_TAKE_REPORT, type LocalTakeReport, type TakeEntry, type TrackWaveform } from './model';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const count = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
const numbers = (value: unknown): number[] =>
  Array.isArray(value) ? value.map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)) : [];

/** A take record of the project's manifest (`save_local_take`, `load_local_takes`, downloads). */
export function readLocalTake(value: unknown): TakeEntry | null {
  if (!isRecord(value)) return null;
  const takeId = text(value['take_id']);
  const trackId = text(value['track_id']);
  const wavPath = text(value['wav_path']);
  if (takeId === null || trackId === null || wavPath === null) return null;
  return {
    takeId,
    trackId,
    wavPath,
    waveform: {
      peaks: numbers(value['peaks']),
      peaksL: numbers(value['peaks_l']),
      peaksR: numbers(value['peaks_r']),
      channels: count(value['channels']) || 1,
      durationMs: count(value['duration_ms']),
      durationFrames: count(value['duration_frames']),
      sampleRate: count(value['sample_rate']),
      startFrame: count(value['start_frame']),
    },
  };
}

export function readLocalTakes(value: unknown): TakeEntry[] {
  return Array.isArray(value) ? value.flatMap((v) => readLocalTake(v) ?? []) : [];
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.flatMap((v) => text(v) ?? []) : []);

function readFailedTakes(value: unknown): LocalTakeReport['failed'] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    if (!isRecord(v)) return [];
    const takeId = text(v['take_id']);
    if (takeId === null) return [];
    return [{ takeId, trackId: text(v['track_id']) ?? '', error: text(v['error']) ?? 'unknown error' }];
  });
}

/** `load_local_takes`: the takes loaded, how many files were missing, and what else went wrong. */
export function readLoadedTakes(value: unknown): { takes: TakeEntry[]; missing: number; report: LocalTakeReport } {
  if (!isRecord(value)) return { takes: [], missing: 0, report: EMPTY_TAKE_REPORT };
  const missing = value['missing'];
  return {
    takes: readLocalTakes(value['takes']),
    missing: Array.isArray(missing) ? missing.length : 0,
    report: {
      failed: readFailedTakes(value['failed']),
      recovered: texts(value['recovered']),
      manifestProblems: texts(value['manifest_problems']),
    },
  };
}

/** `load_audio_file`: the file's overview as the engine plays it, placed where `placed` says. */
export function readLoadedAudio(value: unknown, placed: TrackWaveform): TrackWaveform {
  if (!isRecord(value)) return placed;
  return {
    ...placed,
    peaks: numbers(value['peaks']),
    peaksL: numbers(value['peaks_l']),
    peaksR: numbers(value['peaks_r']),
    durationMs: count(value['duration_ms']),
    durationFrames: count(value['duration_frames']),
  };
}

/** One take file a recording produced (a whole take, or one loop pass). */
export interface RecordedTake {
  takeId: string;
  trackId: string;
  wavPath: string;
  startFrame: number;
  durationFrames: number;
}

function readRecordedTake(value: unknown): RecordedTake | null {
  if (!isRecord(value)) return null;
  const takeId = text(value['take_id']);
  const trackId = text(value['track_id']);
  const wavPath = text(value['wav_path']);
  if (takeId === null || trackId === null || wavPath === null) return null;
  const startFrame = count(value['start_frame']);
  return { takeId, trackId, wavPath, startFrame, durationFrames: count(value['duration_frames']) };
}

/** What one track recorded: its loop passes, or its one take. */
export interface StoppedTrack {
  takes: RecordedTake[];
  channels: number;
  /** Why the capture failed before the stop (the take holds what was captured until then). */
  captureError: string | null;
}

function readStoppedTrack(value: unknown): StoppedTrack | null {
  if (!isRecord(value)) return null;
  const passes = Array.isArray(value['takes']) ? value['takes'].flatMap((v) => readRecordedTake(v) ?? []) : [];
  const single = readRecordedTake(value);
  const takes = passes.length > 0 ? passes : single === null ? [] : [single];
  return { takes, channels: count(value['channels']) || 1, captureError: text(value['capture_error']) };
}

/** `stop_recording`: every recorded track's takes, in the order the tracks were armed. */
export function readStoppedRecording(value: unknown): StoppedTrack[] {
  if (!isRecord(value)) return [];
  if (Array.isArray(value['recordings'])) return value['recordings'].flatMap((v) => readStoppedTrack(v) ?? []);
  const one = readStoppedTrack(value);
  return one === null || one.takes.length === 0 ? [] : [one];
}

export interface StartedTake {
  takeId: string;
  trackId: string;
}

function readStartedTake(value: unknown): StartedTake | null {
  if (!isRecord(value)) return null;
  const takeId = text(value['take_id']);
  const trackId = text(value['track_id']);
  return takeId === null || trackId === null ? null : { takeId, trackId };
}

/** `start_recording`: the takes and tracks being recorded, the first armed track first; null when none. */
export function readStartedRecording(value: unknown): StartedTake[] | null {
  if (!isRecord(value)) return null;
  const all = Array.isArray(value['recordings']) ? value['recordings'].flatMap((v) => readStartedTake(v) ?? []) : [];
  const takes = all.length > 0 ? all : [readStartedTake(value)].flatMap((t) => t ?? []);
  return takes.length > 0 ? takes : null;
}

/** `sync_project_takes`: the takes fetched now. */
export function readSyncResult(value: unknown): { synced: TakeEntry[]; downloaded: number } {
  if (!isRecord(value)) return { synced: [], downloaded: 0 };
  const synced = readLocalTakes(value['synced_takes']);
  return { synced, downloaded: typeof value['downloaded'] === 'number' ? value['downloaded'] : synced.length };
}
