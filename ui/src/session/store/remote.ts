// Changes other participants made, applied here. Native steps run only once the engine has
// started, and their failures are swallowed: the model follows the others regardless.
//
// While this machine records, transport and region changes from others are ignored: they would
// stop or move the take under the recorder's hands. A "stop_recording" from another participant
// (the owner ending the take) stops the recording here the proper way, so the take is filed.

import { hasNative, invoke } from '../../lib/native';
import type { MixAction, SessionSetting } from '../ports';
import { ports } from './bindings';
import { startMeterDecay, stopMeterDecay } from './meterState';
import { isListening, type AudioModel } from './model';
import { engineReady, errorText, quietly } from './calls';
import { stopRecordingSession } from './recording';
import { saveSessionStateLocal } from './saving';
import { audioState, model, moveViewTo, withEntry } from './state';
import { activateTakeQuietly } from './takes';
import { updateClickTempo } from './transport';
import { frame } from './viewState';

/** Settings that would disturb a recording in progress on this machine. */
const IGNORED_WHILE_RECORDING = new Set([
  'play',
  'stop',
  'rewind',
  'set_position',
  'loop',
  'punch',
  'count_in',
  'set_tempo',
  'start_recording',
]);

const bool = (value: unknown): boolean | null => (typeof value === 'boolean' ? value : null);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Runs the engine step when the engine is there. */
async function engine(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  if (engineReady()) await quietly(cmd, args);
}

async function startListening(trackId: string | null, startFrame: number): Promise<void> {
  audioState.setState({
    recording: true,
    isRecordingLocally: false,
    playing: true,
    currentRecTrackId: trackId,
    recordingStartFrame: startFrame,
    liveRecPeaks: [],
  });
  if (engineReady()) {
    if (model().countIn) await quietly('arm_count_in');
    await quietly('transport_set_position', { frame: startFrame });
    await quietly('set_stream_only', { enabled: true });
    await quietly('transport_play');
  }
  audioState.setState({ positionFrames: startFrame });
  const { talkback, stream } = ports();
  talkback.autoMuteTalkback();
  if (!engineReady()) return;
  try {
    await invoke<null>('start_stream_receiver', { sampleRate: model().sampleRate });
    stream.startAudioReceiving();
    audioState.setState({ streamStatus: 'streaming' });
  } catch (err) {
    console.error('[audio-store] start_stream_receiver failed:', errorText(err));
    audioState.setState({ streamStatus: 'error' });
  }
}

async function stopListening(): Promise<void> {
  audioState.setState({ recording: false, isRecordingLocally: false, currentRecTrackId: null });
  if (engineReady()) {
    await quietly('set_stream_only', { enabled: false });
    ports().stream.stopAudioStreaming();
    await quietly('stop_streaming');
    audioState.setState({ streamStatus: 'idle' });
    await quietly('transport_stop');
  }
  audioState.setState({ playing: false });
  ports().talkback.autoUnmuteTalkback();
}

/** Applies one setting; false when it was not applied (ignored or malformed). */
async function applySetting(setting: SessionSetting): Promise<boolean> {
  const m = model();
  if (m.isRecordingLocally && IGNORED_WHILE_RECORDING.has(setting.type)) {
    console.log(`[audio-store] recording here: ignoring remote ${setting.type}`);
    return false;
  }
  switch (setting.type) {
    case 'click': {
      const enabled = bool(setting['enabled']);
      if (enabled === null) return false;
      await engine('set_click', { enabled });
      audioState.setState({ clickOn: enabled });
      return true;
    }
    case 'loop': {
      const enabled = bool(setting['enabled']);
      const start = frame(num(setting['start_frame']) ?? 0);
      const end = frame(num(setting['end_frame']) ?? 0);
      if (enabled === null) return false;
      await engine('set_loop_region', { enabled, startFrame: start, endFrame: end });
      audioState.setState({ loopEnabled: enabled, loopStartFrame: start, loopEndFrame: end });
      return true;
    }
    case 'punch': {
      const enabled = bool(setting['enabled']);
      const inFrame = frame(num(setting['in_frame']) ?? 0);
      const outFrame = frame(num(setting['out_frame']) ?? 0);
      if (enabled === null) return false;
      await engine('set_punch_region', { enabled, inFrame, outFrame });
      audioState.setState({ punchEnabled: enabled, punchInFrame: inFrame, punchOutFrame: outFrame });
      return true;
    }
    case 'count_in': {
      const enabled = bool(setting['enabled']);
      if (enabled === null) return false;
      await engine('set_count_in', { bars: enabled ? 1 : 0 });
      audioState.setState({ countIn: enabled });
      return true;
    }
    case 'set_tempo': {
      const bpm = num(setting['bpm']);
      if (bpm === null || bpm <= 0) return false;
      await updateClickTempo(bpm, num(setting['numerator']) ?? 4, num(setting['denominator']) ?? 4);
      return true;
    }
    case 'play': {
      stopMeterDecay();
      const position = num(setting['position_frames']);
      if (position !== null) {
        await engine('transport_set_position', { frame: frame(position) });
        audioState.setState({ positionFrames: frame(position) });
      }
      await engine('transport_play');
      audioState.setState({ playing: true });
      ports().talkback.autoMuteTalkback();
      return true;
    }
    case 'stop': {
      await engine('transport_stop');
      const position = num(setting['position_frames']);
      if (position !== null) {
        await engine('transport_set_position', { frame: frame(position) });
        audioState.setState({ positionFrames: frame(position) });
      }
      audioState.setState({ playing: false });
      startMeterDecay();
      ports().talkback.autoUnmuteTalkback();
      return true;
    }
    case 'rewind':
      await engine('transport_rewind');
      audioState.setState({ positionFrames: 0 });
      moveViewTo(0);
      return true;
    case 'set_position': {
      const position = num(setting['frame']);
      if (position === null || m.playing) return false;
      await engine('transport_set_position', { frame: frame(position) });
      audioState.setState({ positionFrames: frame(position) });
      return true;
    }
    case 'start_recording':
      await startListening(text(setting['track_id']), frame(num(setting['start_frame']) ?? 0));
      return true;
    case 'stop_recording':
      if (m.isRecordingLocally) {
        await stopRecordingSession();
        return false; // the stop schedules its own save
      }
      await stopListening();
      return true;
    default:
      console.log('[audio-store] unknown remote session setting:', setting.type);
      return false;
  }
}

let chain: Promise<unknown> = Promise.resolve();

/** Applies a setting another participant sent, strictly after the ones that came before it. */
export function applyRemoteSessionSetting(setting: SessionSetting): Promise<void> {
  const run = chain.then(async () => {
    if (await applySetting(setting)) await saveSessionStateLocal();
  });
  chain = run.catch((err: unknown) => console.error('[audio-store] remote session setting failed:', err));
  return run;
}

type FlagMap = 'mutedTracks' | 'soloedTracks' | 'armedTracks';

function setFlag(map: FlagMap, trackId: string, value: boolean): void {
  audioState.setState({ [map]: withEntry(model()[map], trackId, value) } as Pick<AudioModel, FlagMap>);
}

async function applyMix(trackId: string, action: MixAction): Promise<boolean> {
  switch (action.type) {
    case 'mute': {
      const muted = bool(action['muted']);
      if (muted === null) return false;
      await engine('set_track_mute', { trackId, muted });
      setFlag('mutedTracks', trackId, muted);
      return true;
    }
    case 'solo': {
      const solo = bool(action['solo']);
      if (solo === null) return false;
      await engine('set_track_solo', { trackId, solo });
      setFlag('soloedTracks', trackId, solo);
      return true;
    }
    case 'arm': {
      // Only this track: the sender disarms its other tracks with messages of their own.
      const armed = bool(action['armed']);
      if (armed === null) return false;
      await engine(armed ? 'arm_track' : 'disarm_track', { trackId });
      setFlag('armedTracks', trackId, armed);
      return true;
    }
    case 'volume': {
      const volume = num(action['volume']);
      if (volume === null) return false;
      await engine('set_track_volume', { trackId, volume });
      audioState.setState({ trackVolumes: withEntry(model().trackVolumes, trackId, volume) });
      return true;
    }
    case 'pan': {
      const pan = num(action['pan']);
      if (pan === null) return false;
      await engine('set_track_pan', { trackId, pan });
      audioState.setState({ trackPans: withEntry(model().trackPans, trackId, pan) });
      return true;
    }
    case 'input_trim': {
      const trimDb = num(action['trim_db']);
      if (trimDb === null) return false;
      await engine('set_track_input_trim', { trackId, trimDb });
      audioState.setState({ trackInputTrim: withEntry(model().trackInputTrim, trackId, trimDb) });
      return true;
    }
    case 'active_take': {
      const takeId = text(action['take_id']);
      return takeId !== null && hasNative() && (await activateTakeQuietly(trackId, takeId));
    }
    default:
      console.log('[audio-store] unknown remote mix action:', action.type);
      return false;
  }
}

/** Applies a track's mix change another participant made. */
export async function applyRemoteMixAction(trackId: string, action: MixAction): Promise<void> {
  if (await applyMix(trackId, action)) await saveSessionStateLocal();
}

/** Brings the transport in line with what the session channel reports. */
export async function applyTransportSnapshot(playing: boolean, positionFrame: number): Promise<void> {
  const m = model();
  if (m.isRecordingLocally) return;
  const at = frame(positionFrame);
  if (playing && !m.playing) {
    await engine('transport_set_position', { frame: at });
    await engine('transport_play');
    audioState.setState({ positionFrames: at, playing: true });
    ports().talkback.autoMuteTalkback();
  } else if (!playing && m.playing) {
    await engine('transport_stop');
    await engine('transport_set_position', { frame: at });
    audioState.setState({ positionFrames: at, playing: false });
  } else {
    await engine('transport_set_position', { frame: at });
    audioState.setState({ positionFrames: at });
  }
}

/** The stream fell silent while listening: leave stream-only mode so the local tracks play again. */
export function exitStreamOnlyMode(): void {
  if (!isListening(model())) return;
  console.log('[audio-store] exiting stream-only mode due to silence timeout');
  audioState.setState({ recording: false, currentRecTrackId: null });
  void engine('set_stream_only', { enabled: false });
}

