// The session screen's model of the engine and the open project, and its starting value.

import type { Project, Track } from '../../api/types';
import type { AudioDevice } from '../../settings/devices';

/** Which input channels feed a track, counted from 0. */
export type InputAssignment =
  | { type: 'none' }
  | { type: 'mono'; channel: number }
  | { type: 'stereo'; left: number; right: number };

export const DEFAULT_INPUT_ASSIGNMENT: InputAssignment = { type: 'mono', channel: 0 };

/** The overview of one take, placed on the timeline at `startFrame`. */
export interface TrackWaveform {
  peaks: readonly number[];
  peaksL: readonly number[];
  peaksR: readonly number[];
  channels: number;
  durationMs: number;
  durationFrames: number;
  sampleRate: number;
  startFrame: number;
}

/** A take this machine has on disk. */
export interface TakeEntry {
  takeId: string;
  trackId: string;
  waveform: TrackWaveform;
  wavPath: string;
}

export type StreamStatus = 'idle' | 'streaming' | 'error';
export type SyncStatus = 'idle' | 'syncing' | 'done' | 'error';

type ByTrack<T> = Readonly<Record<string, T>>;

/** What reading the project's takes at opening reported besides the takes. */
export interface LocalTakeReport {
  /** Takes whose file is there but could not be loaded, with why. */
  failed: readonly { takeId: string; trackId: string; error: string }[];
  /** Files written from recordings that were never stopped. */
  recovered: readonly string[];
  /** Faults of the manifest file: records skipped (and kept in the file), members read as defaults. */
  manifestProblems: readonly string[];
}

export const EMPTY_TAKE_REPORT: LocalTakeReport = { failed: [], recovered: [], manifestProblems: [] };

/** A take recorded here that ended early because its capture failed. */
export interface CutShortTake {
  takeId: string;
  error: string;
}

export interface AudioModel {
  initialized: boolean;
  playing: boolean;
  recording: boolean;
  /** This machine records; `recording` without it means another participant records and this machine listens. */
  isRecordingLocally: boolean;
  positionFrames: number;
  sampleRate: number;
  clickOn: boolean;
  clickVolume: number;
  masterVolume: number;
  loopEnabled: boolean;
  loopStartFrame: number;
  loopEndFrame: number;
  punchEnabled: boolean;
  punchInFrame: number;
  punchOutFrame: number;
  mutedTracks: ByTrack<boolean>;
  soloedTracks: ByTrack<boolean>;
  armedTracks: ByTrack<boolean>;
  /** Linear gain 0..2, 1 when absent. */
  trackVolumes: ByTrack<number>;
  /** −1..1, 0 when absent. */
  trackPans: ByTrack<number>;
  trackInputAssignment: ByTrack<InputAssignment>;
  /** dB, −6..+12. */
  trackInputTrim: ByTrack<number>;
  trackInputMonitor: ByTrack<boolean>;
  inputChannelCount: number;
  trackWaveforms: ByTrack<TrackWaveform>;
  trackTakes: ByTrack<readonly TakeEntry[]>;
  activeTakeId: ByTrack<string>;
  /** By take id: the last "upload-progress" status. */
  trackUploadStatus: Readonly<Record<string, string>>;
  inputDevices: readonly AudioDevice[];
  outputDevices: readonly AudioDevice[];
  /** Device names; null is the system default. */
  selectedInputDevice: string | null;
  selectedOutputDevice: string | null;
  currentTakeId: string | null;
  /** The track whose take is being recorded (here, the first armed one: its peaks are shown live). */
  currentRecTrackId: string | null;
  /** Every track this machine is recording, in the order they were armed. */
  recordingTrackIds: readonly string[];
  recordingStartFrame: number;
  projectId: string | null;
  bpm: number;
  timeSigNumerator: number;
  timeSigDenominator: number;
  countIn: boolean;
  /** Vertical waveform scale 0.1..1. */
  waveformZoom: number;
  /** Peaks of the take being recorded, one per 256 frames. */
  liveRecPeaks: readonly number[];
  /** When the view state was last written (ms since the epoch), 0 before. */
  lastSavedAt: number;
  streamStatus: StreamStatus;
  syncStatus: SyncStatus;
  syncMessage: string;
  /** By take id: why its download failed after every attempt. */
  failedDownloads: Readonly<Record<string, string>>;
  /** Shown for 5 s after a recording could not start or a take could not be filed. */
  recordingError: string | null;
  localTakeReport: LocalTakeReport;
  /** The last take recorded here, when its capture failed before the stop; null otherwise. */
  cutShortTake: CutShortTake | null;
  /** The open project as the server describes it, and its tracks in order. */
  project: Project | null;
  tracks: readonly Track[];
  /** The project and tracks are this machine's last copy: the server could not be reached. */
  offline: boolean;
  /** Saved with the view: the talkback level and the mixer drawer. */
  talkbackReceiveVolume: number;
  mixerOpen: boolean;
  mixerHeight: number;
}

export function initialAudioModel(): AudioModel {
  return {
    initialized: false,
    playing: false,
    recording: false,
    isRecordingLocally: false,
    positionFrames: 0,
    sampleRate: 44100,
    clickOn: false,
    clickVolume: 0.75,
    masterVolume: 0.707,
    loopEnabled: false,
    loopStartFrame: 0,
    loopEndFrame: 0,
    punchEnabled: false,
    punchInFrame: 0,
    punchOutFrame: 0,
    mutedTracks: {},
    soloedTracks: {},
    armedTracks: {},
    trackVolumes: {},
    trackPans: {},
    trackInputAssignment: {},
    trackInputTrim: {},
    trackInputMonitor: {},
    inputChannelCount: 2,
    trackWaveforms: {},
    trackTakes: {},
    activeTakeId: {},
    trackUploadStatus: {},
    inputDevices: [],
    outputDevices: [],
    selectedInputDevice: null,
    selectedOutputDevice: null,
    currentTakeId: null,
    currentRecTrackId: null,
    recordingTrackIds: [],
    recordingStartFrame: 0,
    projectId: null,
    bpm: 120,
    timeSigNumerator: 4,
    timeSigDenominator: 4,
    countIn: false,
    waveformZoom: 0.75,
    liveRecPeaks: [],
    lastSavedAt: 0,
    streamStatus: 'idle',
    syncStatus: 'idle',
    syncMessage: '',
    failedDownloads: {},
    recordingError: null,
    localTakeReport: EMPTY_TAKE_REPORT,
    cutShortTake: null,
    project: null,
    tracks: [],
    offline: false,
    talkbackReceiveVolume: 0.75,
    mixerOpen: false,
    mixerHeight: 250,
  };
}

/** Another participant records and this machine plays their stream. */
export const isListening = (model: AudioModel): boolean => model.recording && !model.isRecordingLocally;

/** Whether a take is being recorded on the track, here or by another participant. */
export const isRecordingTrack = (
  model: Pick<AudioModel, 'recording' | 'currentRecTrackId' | 'recordingTrackIds'>,
  trackId: string,
): boolean => model.recording && (model.currentRecTrackId === trackId || model.recordingTrackIds.includes(trackId));

export const hasLoopRegion = (model: AudioModel): boolean => model.loopEndFrame > model.loopStartFrame;
export const hasPunchRegion = (model: AudioModel): boolean => model.punchOutFrame > model.punchInFrame;
