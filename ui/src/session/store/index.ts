// The session screen's store: the engine model, every action of the screen's controls, and
// the handlers the session channel calls.

export { audioState, timelineState, type TimelineState } from './state';
export { meterState } from './meterState';
export type { ReportedPeaks, TrackMeter } from './meters';
export {
  hasLoopRegion,
  hasPunchRegion,
  isListening,
  isRecordingTrack,
  type AudioModel,
  type InputAssignment,
  type StreamStatus,
  type SyncStatus,
  type TakeEntry,
  type TrackWaveform,
} from './model';
export { bindSessionPorts, type SessionLinks, type SessionPorts, type TransportSnapshot } from './bindings';
export { sessionHandlers } from './handlers';
export { cleanupAudio, initEngine, leaveSession, openSession } from './session';
export {
  clearLoopRegion,
  clearPunchRegion,
  commitTempo,
  play,
  rewind,
  setLoopBounds,
  setPosition,
  setPunchBounds,
  stop,
  toggleClick,
  toggleCountIn,
  toggleLoopActive,
  togglePunchActive,
  updateClickTempo,
} from './transport';
export {
  refreshDevices,
  selectInputDevice,
  selectOutputDevice,
  setClickVolumeSync,
  setMasterVolumeSync,
  setMixerLayout,
  setTalkbackReceiveVolume,
  setTrackInputAssignmentSync,
  setTrackInputMonitorSync,
  setTrackInputTrimSync,
  setTrackPanSync,
  setTrackVolumeSync,
  setWaveformZoom,
  toggleArmTrack,
  toggleTrackMute,
  toggleTrackSolo,
} from './mixer';
export { downloadNewTake, setActiveTake, syncRemoteTakes, unloadTrackAudio } from './takes';
export { startRecordingSession, stopRecordingSession } from './recording';
export { importTrackAudio, type ImportNames } from './importAudio';
export { fetchAndApplySharedState } from './restore';
export {
  applyRemoteMixAction,
  applyRemoteSessionSetting,
  applyTransportSnapshot,
  exitStreamOnlyMode,
} from './remote';
export { saveSessionState, saveSessionStateLocal } from './saving';
export { refreshTracks } from './tracks';
