// Takes on this machine: which one each track plays, fetching the takes others recorded, and
// retrying the fetches that failed.

import { getAuthToken } from '../../api/token';
import { getApiBase } from '../../lib/apiBase';
import { hasNative, invoke } from '../../lib/native';
import { ports } from './bindings';
import type { TakeEntry } from './model';
import { attempt, errorText } from './calls';
import { readLocalTake, readLoadedAudio, readSyncResult } from './records';
import { scheduleSave } from './saving';
import { audioState, model, withEntry, withoutEntry } from './state';

/** A take recorded here is not fetched back when the server announces it within this time. */
export const OWN_TAKE_MS = 60_000;
export const DOWNLOAD_ATTEMPTS = 3;

/** The wait before attempt `attempt + 1`: 1 s, 2 s, … plus up to 1 s, so that clients spread out. */
export const retryDelayMs = (attempt: number, random: number = Math.random()): number =>
  1000 * 2 ** (attempt - 1) + Math.floor(random * 1000);

const ownTakes = new Map<string, number>();
const deferred: Array<{ takeId: string; trackId: string }> = [];
/** Takes whose download failed, with their track, for the next sync to retry. */
const failedTracks = new Map<string, string>();
const inFlight = new Set<string>();
/** Per track, the number of the latest take selection: an older one finishing later is dropped. */
const selections = new Map<string, number>();

export function markOwnTake(takeId: string): void {
  ownTakes.set(takeId, Date.now() + OWN_TAKE_MS);
}

function isOwnTake(takeId: string): boolean {
  const until = ownTakes.get(takeId);
  if (until === undefined) return false;
  if (Date.now() < until) return true;
  ownTakes.delete(takeId);
  return false;
}

/** Forgets what belonged to the project left: queued, failed and in-flight bookkeeping. */
export function forgetTakeBookkeeping(): void {
  deferred.length = 0;
  failedTracks.clear();
  selections.clear();
}

const knowsTake = (trackId: string, takeId: string): boolean =>
  (model().trackTakes[trackId] ?? []).some((t) => t.takeId === takeId);

/** Adds a take to its track's list (once) and, when `show`, makes it the track's shown and active take. */
export function addTake(entry: TakeEntry, show: boolean): void {
  const m = model();
  const list = m.trackTakes[entry.trackId] ?? [];
  const trackTakes = list.some((t) => t.takeId === entry.takeId)
    ? m.trackTakes
    : withEntry(m.trackTakes, entry.trackId, [...list, entry]);
  audioState.setState({
    trackTakes,
    ...(show
      ? {
          trackWaveforms: withEntry(m.trackWaveforms, entry.trackId, entry.waveform),
          activeTakeId: withEntry(m.activeTakeId, entry.trackId, entry.takeId),
        }
      : {}),
  });
}

function clearFailure(takeId: string): void {
  failedTracks.delete(takeId);
  if (takeId in model().failedDownloads) {
    audioState.setState({ failedDownloads: withoutEntry(model().failedDownloads, takeId) });
  }
}

/** Loads a take into the engine and answers its overview as the engine plays it; null when it failed. */
async function loadTake(entry: TakeEntry): Promise<TakeEntry | null> {
  try {
    const answer = await invoke<unknown>('load_audio_file', {
      trackId: entry.trackId,
      filePath: entry.wavPath,
      startFrame: entry.waveform.startFrame,
    });
    return { ...entry, waveform: readLoadedAudio(answer, entry.waveform) };
  } catch (err) {
    console.error('[audio-store] load_audio_file failed:', errorText(err));
    return null;
  }
}

/**
 * Loads a known take and makes it the track's active take, unless another selection on the
 * track started meanwhile. `announce` tells the others (for the user's own choice).
 */
async function activate(trackId: string, takeId: string, announce: boolean): Promise<boolean> {
  const entry = (model().trackTakes[trackId] ?? []).find((t) => t.takeId === takeId);
  if (entry === undefined || !hasNative()) return false;
  const mine = (selections.get(trackId) ?? 0) + 1;
  selections.set(trackId, mine);
  const loaded = await loadTake(entry);
  if (loaded === null || selections.get(trackId) !== mine) return false;
  const m = model();
  audioState.setState({
    trackWaveforms: withEntry(m.trackWaveforms, trackId, loaded.waveform),
    activeTakeId: withEntry(m.activeTakeId, trackId, takeId),
  });
  if (announce) ports().broadcaster.sendMixState(trackId, { type: 'active_take', take_id: takeId });
  return true;
}

/** The user picks the take a track plays. */
export async function setActiveTake(trackId: string, takeId: string): Promise<void> {
  if (await activate(trackId, takeId, true)) scheduleSave();
}

/** Another participant or the shared mix picked a take: shown here without telling anyone. */
export const activateTakeQuietly = (trackId: string, takeId: string): Promise<boolean> =>
  activate(trackId, takeId, false);

/** Removes a track's audio from the engine and its takes from the model (the track is going away). */
export async function unloadTrackAudio(trackId: string): Promise<void> {
  if (!hasNative()) return;
  if (!(await attempt('unload_track', { trackId }))) return;
  const m = model();
  audioState.setState({
    trackWaveforms: withoutEntry(m.trackWaveforms, trackId),
    trackTakes: withoutEntry(m.trackTakes, trackId),
    activeTakeId: withoutEntry(m.activeTakeId, trackId),
  });
  scheduleSave();
}

// ---- takes of other participants

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** Fetches a take another participant recorded, when the server says its proxy is ready. */
export async function downloadNewTake(takeId: string, trackId: string): Promise<void> {
  const m = model();
  if (isOwnTake(takeId)) {
    console.log('[audio-store] skipping download of our own take', takeId);
    return;
  }
  if (knowsTake(trackId, takeId) || inFlight.has(takeId)) return;
  // Loading a track's file while it plays would cut its audio: wait for the stop.
  if (trackId in m.trackWaveforms && (m.playing || m.recording)) {
    if (!deferred.some((d) => d.takeId === takeId)) deferred.push({ takeId, trackId });
    return;
  }
  const token = getAuthToken();
  const { projectId } = m;
  if (!hasNative() || token === null || projectId === null) return;
  inFlight.add(takeId);
  try {
    for (let attempt = 1; ; attempt += 1) {
      try {
        const answer = await invoke<unknown>('download_single_take', {
          projectId,
          takeId,
          trackId,
          apiUrl: getApiBase(),
          authToken: token,
        });
        if (model().projectId !== projectId) return;
        clearFailure(takeId);
        const entry = readLocalTake(answer);
        if (entry !== null) addTake(entry, true);
        return;
      } catch (err) {
        if (model().projectId !== projectId) return;
        const text = errorText(err);
        if (attempt >= DOWNLOAD_ATTEMPTS) {
          console.error(`[audio-store] download failed for take ${takeId}:`, text);
          failedTracks.set(takeId, trackId);
          audioState.setState({ failedDownloads: withEntry(model().failedDownloads, takeId, text) });
          return;
        }
        const wait = retryDelayMs(attempt);
        console.log(
          `[audio-store] download attempt ${attempt}/${DOWNLOAD_ATTEMPTS} failed for take ${takeId}, retrying in ${wait}ms...`,
        );
        await sleep(wait);
      }
    }
  } finally {
    inFlight.delete(takeId);
  }
}

/** Runs the downloads that waited for the transport to stop, in the order they came. */
export async function runDeferredDownloads(): Promise<void> {
  while (deferred.length > 0) {
    const next = deferred.shift();
    if (next !== undefined) await downloadNewTake(next.takeId, next.trackId);
  }
}

/** Fetches every take of these tracks that this machine lacks, then retries the failed downloads. */
export async function syncRemoteTakes(trackIds: readonly string[]): Promise<void> {
  const token = getAuthToken();
  const { projectId } = model();
  if (token === null || projectId === null || !hasNative()) return;
  audioState.setState({ syncStatus: 'syncing', syncMessage: 'Syncing takes...' });
  try {
    const answer = await invoke<unknown>('sync_project_takes', {
      projectId,
      trackIds: [...trackIds],
      apiUrl: getApiBase(),
      authToken: token,
    });
    if (model().projectId !== projectId) return;
    const { synced, downloaded } = readSyncResult(answer);
    for (const entry of synced) {
      addTake(entry, true);
      clearFailure(entry.takeId);
    }
    audioState.setState({
      syncStatus: 'done',
      syncMessage: downloaded > 0 ? `Synced ${downloaded} ${downloaded === 1 ? 'take' : 'takes'}` : '',
    });
  } catch (err) {
    console.error('[audio-store] take sync failed:', errorText(err));
    audioState.setState({ syncStatus: 'error', syncMessage: 'Sync failed' });
  }
  const retries = Object.keys(model().failedDownloads).map((takeId) => {
    const trackId = failedTracks.get(takeId);
    if (trackId !== undefined) return downloadNewTake(takeId, trackId);
    console.log(`[audio-store] cannot retry failed download for take ${takeId}: unknown trackId`);
    return Promise.resolve();
  });
  await Promise.all(retries);
}
