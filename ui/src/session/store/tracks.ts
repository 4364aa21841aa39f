// The project's track list, as the server holds it.

import { tracksOrLastSeen } from '../../api/lastSeen';
import { audioState, model } from './state';
import { syncRemoteTakes } from './takes';

/** Re-reads the track list (the last copy when the server is unreachable); false when neither answered. */
export async function refreshTracks(): Promise<boolean> {
  const { projectId } = model();
  if (projectId === null) return false;
  try {
    const { value: tracks, offline } = await tracksOrLastSeen(projectId);
    if (model().projectId === projectId) audioState.setState({ tracks, offline });
    return true;
  } catch (err) {
    console.error('[audio-store] failed to load the track list:', err);
    return false;
  }
}

/** After the session channel came back: catch up on the takes recorded meanwhile. */
export async function resyncAfterReconnect(): Promise<void> {
  const { projectId } = model();
  if (projectId === null) return;
  try {
    const { value: tracks, offline } = await tracksOrLastSeen(projectId);
    if (model().projectId !== projectId) return;
    audioState.setState({ tracks, offline });
    if (offline) return;
    if (tracks.length > 0) await syncRemoteTakes(tracks.map((t) => t.id));
  } catch (err) {
    console.error('[session] reconnect sync failed:', err);
  }
}
