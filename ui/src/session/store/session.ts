// Opening and leaving a project's session screen.

import { projectOrLastSeen } from '../../api/lastSeen';
import { hasNative, invoke, listen, type Unlisten } from '../../lib/native';
import { ports } from './bindings';
import { sessionHandlers } from './handlers';
import { meterState, stopMeterDecay } from './meterState';
import { initialAudioModel, isListening } from './model';
import { errorText, quietly } from './calls';
import { onTransportPosition, onUploadProgress, resetPlayheadCount } from './playhead';
import { readLoadedTakes } from './records';
import { stopRecordingSession } from './recording';
import { applyViewState, fetchAndApplySharedState } from './restore';
import { cancelScheduledSave, saveSessionState } from './saving';
import { audioState, model, timelineState } from './state';
import { addTake, forgetTakeBookkeeping, syncRemoteTakes } from './takes';
import { refreshTracks } from './tracks';
import { updateClickTempo } from './transport';
import { readViewState, type SavedView } from './viewState';

let unlisteners: Unlisten[] = [];
/** Each opening takes a number; steps of an opening that was left (or replaced) stop. */
let opening = 0;

function removeListeners(): void {
  for (const off of unlisteners) off();
  unlisteners = [];
}

/** "4/4" → [4, 4]; parts that are missing or not positive whole numbers are 4. */
export function parseTimeSig(timeSig: string | null | undefined): [number, number] {
  const [n, d] = (timeSig ?? '').split('/').map((part) => Number(part.trim()));
  const valid = (v: number | undefined): v is number => v !== undefined && Number.isInteger(v) && v >= 1;
  return [valid(n) ? n : 4, valid(d) ? d : 4];
}

/** The first view of a project without a saved one: 16 bars from the start. */
const sixteenBars = (bpm: number, beatsPerBar: number, sampleRate: number): number =>
  Math.round((60 / (bpm > 0 ? bpm : 120)) * beatsPerBar * sampleRate * 16);

/**
 * Starts the project's engine and brings back what this machine knows of the project: its
 * takes and its saved view. Answers the saved view (null when there is none to read).
 * `wanted` is asked once the engine runs: an opening left meanwhile registers no listeners,
 * as the leaving has already removed them and nothing would remove these.
 */
export async function initEngine(
  sampleRate: number,
  projectId: string,
  wanted: () => boolean = () => true,
): Promise<SavedView | null> {
  const { project, offline } = model();
  removeListeners();
  forgetTakeBookkeeping();
  resetPlayheadCount();
  audioState.setState({ ...initialAudioModel(), project, offline, projectId, sampleRate });
  if (!hasNative()) return null;
  try {
    await invoke<null>('init_audio_engine', { sampleRate });
  } catch (err) {
    console.error('[audio-store] init_audio_engine failed:', errorText(err));
    return null;
  }
  if (!wanted()) return null;
  audioState.setState({ initialized: true });
  unlisteners = [listen('transport-position', onTransportPosition), listen('upload-progress', onUploadProgress)];
  try {
    const { takes, missing, report } = readLoadedTakes(await invoke<unknown>('load_local_takes', { projectId }));
    for (const take of takes) addTake(take, true);
    audioState.setState({ localTakeReport: report });
    if (missing > 0) console.log(`[audio-store] ${missing} takes have missing WAV files, will be re-synced`);
  } catch (err) {
    console.error('[audio-store] load_local_takes failed:', errorText(err));
  }
  let view: SavedView;
  try {
    view = readViewState(await invoke<unknown>('load_view_state', { projectId }));
  } catch (err) {
    console.error('[audio-store] load_view_state failed:', errorText(err));
    return null;
  }
  await applyViewState(view);
  return view;
}

/** Opens the project's session screen, step by step. Rejects when the project cannot be read. */
export async function openSession(projectId: string): Promise<void> {
  const mine = ++opening;
  const left = (): boolean => mine !== opening;
  const { links } = ports();
  links.connect(projectId, sessionHandlers);

  // A project opened here before opens from its last copy while the server is unreachable:
  // its takes play, recording works and uploads wait in their queue.
  const { value: project, offline } = await projectOrLastSeen(projectId);
  if (left()) return;
  const [numerator, denominator] = parseTimeSig(project.time_sig);
  if (hasNative()) {
    await quietly('set_manifest_project_info', {
      projectId,
      projectName: project.name,
      bpm: project.bpm,
      timeSig: project.time_sig,
      sampleRate: project.sample_rate,
    });
  }
  audioState.setState({ project, tracks: [], offline });
  const view = await initEngine(project.sample_rate, projectId, () => !left());
  if (left()) return;
  await updateClickTempo(project.bpm, numerator, denominator);
  const range = view?.viewRange ?? { start: 0, end: sixteenBars(project.bpm, numerator, project.sample_rate) };
  timelineState.setState({ viewStartFrame: range.start, viewEndFrame: range.end });

  await refreshTracks();
  if (left()) return;
  const trackIds = model().tracks.map((t) => t.id);
  if (trackIds.length > 0) await syncRemoteTakes(trackIds);
  if (left()) return;
  await fetchAndApplySharedState();
  if (left()) return;
  const snapshot = links.consumeTransportSnapshot();
  if (snapshot !== null) await sessionHandlers.applyTransportSnapshot(snapshot.playing, snapshot.positionFrame);
  if (left()) return;
  try {
    await links.joinTalkback(projectId);
  } catch (err) {
    console.log('[project] LiveKit not available:', err);
  }
}

/**
 * Lets go of the engine side of the screen: a recording running here is stopped and filed,
 * the stream ends, input monitors go off, and the view is saved at once.
 */
export async function cleanupAudio(): Promise<void> {
  stopMeterDecay();
  meterState.setState({ meters: {} });
  if (model().isRecordingLocally) await stopRecordingSession();
  if (hasNative() && (model().streamStatus !== 'idle' || isListening(model()))) {
    ports().stream.stopAudioStreaming();
    await quietly('stop_streaming');
    audioState.setState({ streamStatus: 'idle' });
  }
  const monitors = Object.entries(model().trackInputMonitor).filter(([, on]) => on);
  for (const [trackId] of monitors) {
    if (hasNative()) await quietly('set_track_input_monitor', { trackId, enabled: false });
  }
  audioState.setState({
    trackInputMonitor: Object.fromEntries(Object.keys(model().trackInputMonitor).map((id) => [id, false])),
  });
  cancelScheduledSave();
  await saveSessionState();
  removeListeners();
}

/** Leaves the session screen: the channel closes, the engine side is cleaned up, talkback ends. */
export async function leaveSession(): Promise<void> {
  opening += 1;
  const { links } = ports();
  // Stopped while the channel is still open, so the others hear that the take ended.
  if (model().isRecordingLocally) await stopRecordingSession();
  links.disconnect();
  await cleanupAudio();
  links.leaveTalkback();
}
