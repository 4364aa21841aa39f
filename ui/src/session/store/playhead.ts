// The engine's "transport-position" and "upload-progress" events, as the model takes them.

import { ports } from './bindings';
import { appendCapped, type ReportedPeaks } from './meters';
import { applyMeters, meterDecayRunning } from './meterState';
import { audioState, model, withEntry } from './state';

/** At most this many live recording peaks are kept (one per 256 frames); the oldest go first. */
export const LIVE_PEAKS_CAP = 160000;
/** While playing, every this many events the position goes to the other participants. */
export const POSITION_BROADCAST_EVERY = 60;

let events = 0;

/** Counting starts again for each opened project. */
export function resetPlayheadCount(): void {
  events = 0;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function reportedPeaks(value: unknown): ReportedPeaks[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) =>
    isRecord(entry) && typeof entry['track_id'] === 'string'
      ? [{ trackId: entry['track_id'], peakL: finite(entry['peak_l']), peakR: finite(entry['peak_r']) }]
      : [],
  );
}

export function onTransportPosition(payload: unknown): void {
  if (!isRecord(payload)) return;
  events += 1;
  const position = finite(payload['position_frames']);
  const playing = payload['playing'] === true;
  if (events <= 3 || events % 30 === 0) {
    console.log('[audio-store] playhead event', { count: events, position, playing });
  }
  const recPeaks = Array.isArray(payload['rec_peaks']) ? payload['rec_peaks'].map(finite) : [];
  audioState.setState({
    playing,
    ...(playing ? { positionFrames: position } : {}),
    liveRecPeaks: appendCapped(model().liveRecPeaks, recPeaks, LIVE_PEAKS_CAP),
  });
  if (playing && events % POSITION_BROADCAST_EVERY === 0) {
    ports().broadcaster.sendSessionSetting({ type: 'set_position', frame: position });
  }
  const meters = payload['track_meters'];
  if (Array.isArray(meters) && !meterDecayRunning()) applyMeters(reportedPeaks(meters));
}

export function onUploadProgress(payload: unknown): void {
  if (!isRecord(payload)) return;
  const takeId = payload['take_id'];
  const status = payload['status'];
  if (typeof takeId !== 'string' || typeof status !== 'string') return;
  audioState.setState({ trackUploadStatus: withEntry(model().trackUploadStatus, takeId, status) });
}
