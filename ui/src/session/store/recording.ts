// Recording on this machine: starting a take with its live stream, and stopping it so that
// every take file is filed in the manifest, played, and queued for upload.

import { hasNative, invoke } from '../../lib/native';
import { enqueueUpload } from '../../upload/queue';
import { ports } from './bindings';
import type { TakeEntry } from './model';
import { errorText } from './calls';
import {
  readLocalTake,
  readLoadedAudio,
  readStartedRecording,
  readStoppedRecording,
  type RecordedTake,
  type StartedTake,
} from './records';
import { scheduleSave } from './saving';
import { audioState, model } from './state';
import { addTake, markOwnTake } from './takes';

export const RECORDING_ERROR_MS = 5000;

let errorTimer: ReturnType<typeof setTimeout> | null = null;

/** Shows a recording problem for 5 s. */
export function showRecordingError(text: string): void {
  if (errorTimer !== null) clearTimeout(errorTimer);
  audioState.setState({ recordingError: text });
  errorTimer = setTimeout(() => {
    errorTimer = null;
    audioState.setState({ recordingError: null });
  }, RECORDING_ERROR_MS);
}

export async function startRecordingSession(): Promise<void> {
  const m = model();
  if (!hasNative() || m.projectId === null || m.recording) return;
  const startFrame = m.punchEnabled ? m.punchInFrame : m.positionFrames;
  let started: StartedTake[] | null;
  try {
    started = readStartedRecording(await invoke<unknown>('start_recording', { projectId: m.projectId }));
  } catch (err) {
    console.error('[audio-store] start_recording failed:', errorText(err));
    showRecordingError(errorText(err) || 'Recording failed');
    return;
  }
  const first = started?.[0];
  if (started === null || first === undefined) {
    showRecordingError('Recording failed');
    return;
  }
  audioState.setState({
    recording: true,
    isRecordingLocally: true,
    playing: true,
    currentTakeId: first.takeId,
    currentRecTrackId: first.trackId,
    recordingTrackIds: started.map((t) => t.trackId),
    recordingStartFrame: startFrame,
    liveRecPeaks: [],
  });
  const { broadcaster, talkback, stream } = ports();
  // The others follow the first track; each take reaches them when it is uploaded.
  broadcaster.sendSessionSetting({ type: 'start_recording', track_id: first.trackId, start_frame: startFrame });
  talkback.autoMuteTalkback();
  try {
    await invoke<null>('start_stream_sender', { sampleRate: model().sampleRate });
    stream.startAudioStreaming();
    audioState.setState({ streamStatus: 'streaming' });
  } catch (err) {
    console.error('[audio-store] start_stream_sender failed:', errorText(err));
    audioState.setState({ streamStatus: 'error' });
  }
}

/** What the manifest names a take by: the project, and the track's name and place in the list. */
function placing(trackId: string): { projectName: string; trackName: string; trackNumber: number } {
  const m = model();
  const index = m.tracks.findIndex((t) => t.id === trackId);
  return {
    projectName: m.project?.name ?? '',
    trackName: index >= 0 ? (m.tracks[index]?.name ?? '') : '',
    trackNumber: index >= 0 ? index + 1 : 1,
  };
}

/**
 * Files one take: in the manifest, in the engine, in the track's list and in the upload queue.
 * A take the manifest refused is still kept and uploaded from where it lies, and the refusal
 * is shown: the recording itself is not lost.
 */
async function fileTake(take: RecordedTake, channels: number): Promise<TakeEntry> {
  const m = model();
  const projectId = m.projectId ?? '';
  const placed: TakeEntry = {
    takeId: take.takeId,
    trackId: take.trackId,
    wavPath: take.wavPath,
    waveform: {
      peaks: [],
      peaksL: [],
      peaksR: [],
      channels,
      durationMs: Math.floor((take.durationFrames / m.sampleRate) * 1000),
      durationFrames: take.durationFrames,
      sampleRate: m.sampleRate,
      startFrame: take.startFrame,
    },
  };
  let entry = placed;
  try {
    const saved = await invoke<unknown>('save_local_take', {
      projectId,
      takeId: take.takeId,
      trackId: take.trackId,
      wavPath: take.wavPath,
      startFrame: take.startFrame,
      durationFrames: take.durationFrames,
      sampleRate: m.sampleRate,
      ...placing(take.trackId),
      bpm: m.bpm,
      beatsPerBar: m.timeSigNumerator,
      channels,
    });
    entry = readLocalTake(saved) ?? placed;
  } catch (err) {
    const text = errorText(err);
    console.error(`[audio-store] save_local_take failed for take ${take.takeId}:`, text);
    showRecordingError(text);
  }
  try {
    const loaded = await invoke<unknown>('load_audio_file', {
      trackId: entry.trackId,
      filePath: entry.wavPath,
      startFrame: entry.waveform.startFrame,
    });
    entry = { ...entry, waveform: readLoadedAudio(loaded, entry.waveform) };
  } catch (err) {
    console.error(`[audio-store] load_audio_file failed for take ${take.takeId}:`, errorText(err));
  }
  addTake(entry, false);
  markOwnTake(entry.takeId);
  enqueueUpload({
    takeId: entry.takeId,
    trackId: entry.trackId,
    projectId,
    wavPath: entry.wavPath,
    sampleRate: m.sampleRate,
    durationMs: entry.waveform.durationMs,
    startFrame: entry.waveform.startFrame,
  });
  return entry;
}

/** Stops this machine's recording and files what it recorded. */
export async function stopRecordingSession(): Promise<void> {
  if (!hasNative() || !model().isRecordingLocally) return;
  let answer: unknown = null;
  try {
    answer = await invoke<unknown>('stop_recording');
  } catch (err) {
    // The engine is no longer recording either way; the screen must not stay in a take.
    console.error('[audio-store] stop_recording failed:', errorText(err));
    showRecordingError(errorText(err));
  }
  audioState.setState({
    recording: false,
    isRecordingLocally: false,
    playing: false,
    currentTakeId: null,
    currentRecTrackId: null,
    recordingTrackIds: [],
  });
  const { broadcaster, talkback, stream } = ports();
  broadcaster.sendSessionSetting({ type: 'stop_recording' });
  stream.stopAudioStreaming();
  try {
    await invoke<null>('stop_streaming');
  } catch (err) {
    console.error('[audio-store] stop_streaming failed:', errorText(err));
  }
  audioState.setState({ streamStatus: 'idle' });
  talkback.autoUnmuteTalkback();

  const recorded = readStoppedRecording(answer);
  const cutShort = recorded.find((track) => track.captureError !== null);
  const cutShortTake = cutShort?.takes.at(-1);
  audioState.setState({
    cutShortTake:
      cutShort?.captureError != null && cutShortTake !== undefined
        ? { takeId: cutShortTake.takeId, error: cutShort.captureError }
        : null,
  });
  // Each track's last take becomes its active one.
  for (const { takes, channels } of recorded) {
    let last: TakeEntry | null = null;
    for (const take of takes) last = await fileTake(take, channels);
    if (last !== null) addTake(last, true);
  }
  scheduleSave();
}
