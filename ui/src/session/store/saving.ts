// Writing the view state to the manifest and the shared mix to the server. Changes are saved
// together, 500 ms after the last one.

import { putSharedState } from '../../api/endpoints';
import { hasNative, invoke } from '../../lib/native';
import { audioState, model, timelineState } from './state';
import { sharedMixOf, viewStateOf } from './viewState';

export const SAVE_DELAY_MS = 500;

let timer: ReturnType<typeof setTimeout> | null = null;

/** Saves 500 ms from now; a later change moves the save on. */
export function scheduleSave(): void {
  cancelScheduledSave();
  timer = setTimeout(() => {
    timer = null;
    void saveSessionState();
  }, SAVE_DELAY_MS);
}

export function cancelScheduledSave(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** Writes the view state; true when it was written. */
async function writeViewState(): Promise<boolean> {
  const { projectId } = model();
  if (projectId === null || !hasNative()) return false;
  try {
    await invoke<null>('save_view_state', { projectId, viewState: viewStateOf(model(), timelineState.getState()) });
    audioState.setState({ lastSavedAt: Date.now() });
    return true;
  } catch (err) {
    console.error('[audio-store] failed to save session state:', err);
    return false;
  }
}

/** Writes the view state, then, while the transport rests, the shared mix. */
export async function saveSessionState(): Promise<void> {
  await writeViewState();
  const m = model();
  if (m.projectId === null || m.playing || m.recording) return;
  try {
    await putSharedState(m.projectId, { ...sharedMixOf(m) });
  } catch (err) {
    console.error('[audio-store] failed to push shared state:', err);
  }
}

/** Writes the view state only: after applying another participant's change, which they share themselves. */
export async function saveSessionStateLocal(): Promise<void> {
  await writeViewState();
}
