// What the vault asks of the native side to write a take into the project's folder.

import type { Project, VaultTake } from '../../api/types';
import { beatsPerBar } from '../../lib/format';
import { trackLabel } from './grouping';

export interface FlacRights {
  isOwner: boolean;
  allowCollaboratorFlac: boolean;
  hasFlac: boolean;
}

/** The FLAC master when the server holds one and would hand it to this user; the Opus proxy otherwise. */
export function shouldUseFlac({ isOwner, allowCollaboratorFlac, hasFlac }: FlacRights): boolean {
  return (isOwner || allowCollaboratorFlac) && hasFlac;
}

export interface ExportContext {
  project: Project;
  /** The signed-in user's id; null counts as not the owner. */
  userId: string | null;
  apiUrl: string;
  authToken: string;
}

// The command takes whole numbers only.
const whole = (n: number, fallback: number): number => (Number.isFinite(n) && n >= 0 ? Math.round(n) : fallback);

/** The arguments of the native "export_take" command for one take. */
export function exportTakeArgs(take: VaultTake, { project, userId, apiUrl, authToken }: ExportContext): Record<string, unknown> {
  return {
    projectId: project.id,
    takeId: take.id,
    trackName: trackLabel(take.track_name),
    trackNumber: 1,
    projectName: project.name,
    bpm: project.bpm > 0 ? whole(project.bpm, 120) : 120,
    beatsPerBar: beatsPerBar(project.time_sig),
    sampleRate: whole(take.sample_rate, project.sample_rate),
    startFrame: whole(take.start_frame, 0),
    compPass: whole(take.comp_pass, 1),
    apiUrl,
    authToken,
    useFlac: shouldUseFlac({
      isOwner: userId !== null && userId === project.owner_id,
      allowCollaboratorFlac: project.allow_collaborator_flac,
      hasFlac: take.has_flac,
    }),
  };
}
