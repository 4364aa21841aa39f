// Renaming and deleting a track from its header. The others hear of it through the server
// ("tracks_changed"); this screen re-reads the list itself.

import { deleteTrack, renameTrack } from '../../api/endpoints';
import { hasNative, invoke } from '../../lib/native';
import { audioState, refreshTracks, unloadTrackAudio } from '../../session/store';

export async function renameTrackTo(trackId: string, name: string): Promise<void> {
  try {
    await renameTrack(trackId, name);
  } catch (err) {
    console.error('[session] renaming the track failed:', err);
  }
  // Also after a refusal: the header shows the name the server keeps.
  await refreshTracks();
}

/**
 * The owner's delete: out of the engine, off the server and out of this machine's manifest.
 * Each step runs even when the one before failed; failures are only logged.
 */
export async function deleteTrackEverywhere(trackId: string): Promise<void> {
  const { projectId } = audioState.getState();
  await unloadTrackAudio(trackId);
  try {
    await deleteTrack(trackId);
  } catch (err) {
    console.error('[session] deleting the track on the server failed:', err);
  }
  if (hasNative() && projectId !== null) {
    try {
      await invoke<null>('remove_local_takes_for_track', { projectId, trackId });
    } catch (err) {
      console.error('[session] remove_local_takes_for_track failed:', err);
    }
  }
  await refreshTracks();
}
