// What the session channel hands to the store.

import type { SessionHandlers } from '../ports';
import { model } from './state';
import { applyRemoteMixAction, applyRemoteSessionSetting, applyTransportSnapshot, exitStreamOnlyMode } from './remote';
import { downloadNewTake } from './takes';
import { refreshTracks, resyncAfterReconnect } from './tracks';

export const sessionHandlers: SessionHandlers = {
  applyRemoteSessionSetting,
  applyRemoteMixAction,
  applyTransportSnapshot,
  exitStreamOnlyMode,
  refreshTracks: () => void refreshTracks(),
  downloadNewTake: (takeId, trackId) => void downloadNewTake(takeId, trackId),
  resyncAfterReconnect,
  isRecordingLocally: () => model().isRecordingLocally,
  isPlaying: () => model().playing,
};
