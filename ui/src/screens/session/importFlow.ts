// The timeline toolbar's actions: importing an audio file as a new track, and adding an empty
// track. Both create the track on the server first, so the others hear of it ("tracks_changed").

import { createTrack, deleteTrack } from '../../api/endpoints';
import { invoke } from '../../lib/native';
import { audioState, importTrackAudio, refreshTracks } from '../../session/store';
import { errorText } from '../../session/store/calls';

/** What the toolbar needs of the open project. */
export interface ImportProject {
  id: string;
  name: string;
  sampleRate: number;
}

/** Shown on the import button while it runs. */
export type ImportPhase = 'importing' | 'resampling';

const KNOWN_EXTENSION = /\.(wav|flac|opus|ogg)$/i;

/** The new track's name: the file's name without a known audio extension. */
export function trackNameFor(filePath: string): string {
  const base = filePath.split(/[\\/]/).pop() ?? '';
  const name = base.replace(KNOWN_EXTENSION, '');
  return name === '' ? 'Imported' : name;
}

export const mismatchQuestion = (fileRate: number, projectRate: number): string =>
  // A browser's confirm has no title of its own: it goes first.
  `Sample Rate Mismatch\n\nThis file is ${fileRate}Hz but the project is ${projectRate}Hz. Would you like to convert it to ${projectRate}Hz?`;

function readFileRate(value: unknown): number {
  if (typeof value !== 'object' || value === null) throw new Error('The file could not be read');
  const rate = (value as Record<string, unknown>)['sample_rate'];
  if (typeof rate !== 'number' || !Number.isFinite(rate) || rate <= 0) throw new Error('The file could not be read');
  return rate;
}

async function native<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (err) {
    throw new Error(errorText(err));
  }
}

/**
 * Picks a file and imports it into a new track. Resolves quietly when the user cancelled the
 * picker or refused the conversion; rejects with why it failed, after removing the track it made.
 */
export async function importAudioFile(project: ImportProject, onPhase: (phase: ImportPhase) => void): Promise<void> {
  const filePath = await native<string | null>('pick_audio_file');
  if (filePath === null || filePath === '') return;
  const fileRate = readFileRate(await native<unknown>('get_audio_file_info', { filePath }));
  const resampling = fileRate !== project.sampleRate;
  if (resampling && !window.confirm(mismatchQuestion(fileRate, project.sampleRate))) return;
  onPhase(resampling ? 'resampling' : 'importing');

  const trackName = trackNameFor(filePath);
  const track = await createTrack(project.id, trackName);
  try {
    await importTrackAudio(track.id, project.id, project.sampleRate, filePath, { projectName: project.name, trackName });
  } catch (err) {
    try {
      await deleteTrack(track.id);
    } catch (deleteErr) {
      console.error('[session] removing the track of a failed import failed:', deleteErr);
    }
    await refreshTracks();
    throw err;
  }
  await refreshTracks();
}

/** Adds an empty track named after its place in the list. */
export async function addEmptyTrack(projectId: string): Promise<void> {
  const n = audioState.getState().tracks.length + 1;
  await createTrack(projectId, `Track ${n}`);
  await refreshTracks();
}
