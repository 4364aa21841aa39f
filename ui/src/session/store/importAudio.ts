// Importing an audio file into a fresh track: the engine reads (and resamples) it, the manifest
// files it, the track shows it as its active take and the upload queue takes it, as after a
// recording.

import { invoke } from '../../lib/native';
import { enqueueUpload } from '../../upload/queue';
import type { TakeEntry } from './model';
import { errorText } from './calls';
import { readLocalTake } from './records';
import { scheduleSave } from './saving';
import { model } from './state';
import { addTake, markOwnTake } from './takes';

/** What the manifest names the imported take by. */
export interface ImportNames {
  projectName: string;
  trackName: string;
}

/** Imports `filePath` as the first take of `trackId`; rejects with the engine's text when it could not read it. */
export async function importTrackAudio(
  trackId: string,
  projectId: string,
  projectSampleRate: number,
  filePath: string,
  names: ImportNames,
): Promise<TakeEntry> {
  let answer: unknown;
  try {
    answer = await invoke<unknown>('import_audio_file', { trackId, filePath, projectSampleRate });
  } catch (err) {
    throw new Error(errorText(err));
  }
  // The answer names neither the track nor a place: the file starts at the project's start.
  const entry =
    typeof answer === 'object' && answer !== null
      ? readLocalTake({ ...answer, track_id: trackId, start_frame: 0 })
      : null;
  if (entry === null) throw new Error('The file could not be read');
  const waveform = { ...entry.waveform, sampleRate: entry.waveform.sampleRate || projectSampleRate };
  let take: TakeEntry = { ...entry, waveform };

  const m = model();
  const index = m.tracks.findIndex((t) => t.id === trackId);
  try {
    const saved = await invoke<unknown>('save_local_take', {
      projectId,
      takeId: take.takeId,
      trackId,
      wavPath: take.wavPath,
      startFrame: 0,
      durationFrames: waveform.durationFrames,
      sampleRate: waveform.sampleRate,
      projectName: names.projectName,
      trackName: names.trackName,
      // The new track is not in the list until it is re-read: it goes last.
      trackNumber: index >= 0 ? index + 1 : m.tracks.length + 1,
      bpm: m.bpm,
      beatsPerBar: m.timeSigNumerator,
      channels: waveform.channels,
      peaks: [...waveform.peaks],
      peaksL: [...waveform.peaksL],
      peaksR: [...waveform.peaksR],
    });
    // Filing moves the file under its readable name (the engine is told); the take, its
    // later loads and its upload follow it there.
    const filed = readLocalTake(saved);
    if (filed !== null) take = { ...take, wavPath: filed.wavPath };
  } catch (err) {
    console.error(`[audio-store] save_local_take failed for imported take ${take.takeId}:`, errorText(err));
  }
  addTake(take, true);
  markOwnTake(take.takeId);
  enqueueUpload({
    takeId: take.takeId,
    trackId,
    projectId,
    wavPath: take.wavPath,
    sampleRate: waveform.sampleRate,
    durationMs: waveform.durationMs,
    startFrame: 0,
  });
  scheduleSave();
  return take;
}
