// One function per project-server request the interface makes.

import { getApiBase } from '../lib/apiBase';
import { ApiError, NetworkError, apiFetch } from './client';
import type {
  AcceptedInvite,
  ActivityItem,
  CreatedInvite,
  Credit,
  InviteInfo,
  LiveKitCredentials,
  Member,
  NewProject,
  PhotoUploadUrl,
  Profile,
  ProfileUpdate,
  Project,
  ProjectUpdate,
  SharedState,
  TakeDownloadUrl,
  TakeFormat,
  Track,
  VaultTake,
} from './types';

/** An identifier as one path segment: a stray "/", "?" or ".." cannot retarget the request. */
const seg = (id: string): string => encodeURIComponent(id);

// Projects and members

export const listProjects = (): Promise<Project[]> => apiFetch('GET', '/projects');

export const createProject = (project: NewProject): Promise<Project> => apiFetch('POST', '/projects', project);

export const getProject = (projectId: string): Promise<Project> => apiFetch('GET', `/projects/${seg(projectId)}`);

export const updateProject = (projectId: string, change: ProjectUpdate): Promise<Project | undefined> =>
  apiFetch('PATCH', `/projects/${seg(projectId)}`, change);

export const listMembers = (projectId: string): Promise<Member[]> =>
  apiFetch('GET', `/projects/${seg(projectId)}/members`);

export const removeMember = (projectId: string, userId: string): Promise<void> =>
  apiFetch('DELETE', `/projects/${seg(projectId)}/members/${seg(userId)}`);

export const listActivity = (projectId: string, limit?: number): Promise<ActivityItem[]> =>
  apiFetch('GET', `/projects/${seg(projectId)}/activity${limit === undefined ? '' : `?limit=${limit}`}`);

export const postMessage = (projectId: string, text: string): Promise<ActivityItem | undefined> =>
  apiFetch('POST', `/projects/${seg(projectId)}/messages`, { text });

// Invitations

export const createInvite = (projectId: string): Promise<CreatedInvite> =>
  apiFetch('POST', `/projects/${seg(projectId)}/invites`, {});

/** Public: answers without a token. */
export const getInvite = (codeOrToken: string): Promise<InviteInfo> => apiFetch('GET', `/invites/${seg(codeOrToken)}`);

export const acceptInvite = (codeOrToken: string): Promise<AcceptedInvite | undefined> =>
  apiFetch('POST', `/invites/${seg(codeOrToken)}/accept`);

/** The address a member hands out for an invitation. */
export const inviteLink = (shortCode: string, base: string = getApiBase()): string => `${base}/join/${seg(shortCode)}`;

/**
 * What to accept for a pasted invitation: a bare code (upper-cased), a link
 * holding `/join/{code}`, or a link holding `/invites/{token}` (kept as
 * typed). Null when the text is none of these.
 */
export function parseJoinInput(input: string): string | null {
  const text = input.trim();
  if (/^[A-Za-z0-9]+$/.test(text)) return text.toUpperCase();
  const join = /\/join\/([A-Za-z0-9]+)(?:[/?#]|$)/.exec(text);
  if (join?.[1] !== undefined) return join[1].toUpperCase();
  const invite = /\/invites\/([A-Za-z0-9_-]+)(?:[/?#]|$)/.exec(text);
  if (invite?.[1] !== undefined) return invite[1];
  return null;
}

// Tracks and shared state

export const listTracks = (projectId: string): Promise<Track[]> =>
  apiFetch('GET', `/projects/${seg(projectId)}/tracks`);

export const createTrack = (projectId: string, name: string): Promise<Track> =>
  apiFetch('POST', `/projects/${seg(projectId)}/tracks`, { name });

export const renameTrack = (trackId: string, name: string): Promise<Track | undefined> =>
  apiFetch('PATCH', `/tracks/${seg(trackId)}`, { name });

export const deleteTrack = (trackId: string): Promise<void> => apiFetch('DELETE', `/tracks/${seg(trackId)}`);

/** The stored shared state, or an empty object when nothing was stored yet. */
export async function getSharedState(projectId: string): Promise<SharedState> {
  const state = await apiFetch<SharedState | undefined>('GET', `/projects/${seg(projectId)}/shared-state`);
  return state !== undefined && state !== null && typeof state === 'object' && !Array.isArray(state) ? state : {};
}

export const putSharedState = (projectId: string, state: SharedState): Promise<void> =>
  apiFetch('PUT', `/projects/${seg(projectId)}/shared-state`, state);

export const getLiveKitToken = (projectId: string): Promise<LiveKitCredentials> =>
  apiFetch('POST', `/projects/${seg(projectId)}/livekit-token`);

/** The project's real-time channel; the token travels in the query (browsers cannot set WebSocket headers). */
export function sessionSocketUrl(projectId: string, token: string, base: string = getApiBase()): string {
  const wsBase = base.replace(/^http(s?):\/\//i, (_m, s: string) => `ws${s.toLowerCase()}://`);
  return `${wsBase}/ws/sessions/${seg(projectId)}?token=${encodeURIComponent(token)}`;
}

// Vault and takes

export const listVault = (projectId: string): Promise<VaultTake[]> =>
  apiFetch('GET', `/projects/${seg(projectId)}/vault`);

export const listRecentVault = (projectId: string, limit = 5): Promise<VaultTake[]> =>
  apiFetch('GET', `/projects/${seg(projectId)}/vault/recent?limit=${limit}`);

export const updateTakeNotes = (takeId: string, notes: string): Promise<void> =>
  apiFetch('PATCH', `/takes/${seg(takeId)}/notes`, { notes });

export const getTakeDownloadUrl = (takeId: string, format: TakeFormat = 'opus'): Promise<TakeDownloadUrl> =>
  apiFetch('GET', `/takes/${seg(takeId)}/download-url?format=${format}`);

// Profiles

export const getProfile = (): Promise<Profile> => apiFetch('GET', '/profile');

export const updateProfile = (change: ProfileUpdate): Promise<Profile | undefined> =>
  apiFetch('PATCH', '/profile', change);

export const getPhotoUploadUrl = (): Promise<PhotoUploadUrl> => apiFetch('POST', '/profile/photo-upload-url');

/**
 * Uploads a new profile photo through a fresh upload address and answers the
 * profile as it reads afterwards. The upload carries no token: the address is
 * its own permission.
 */
export async function uploadProfilePhoto(file: Blob): Promise<Profile> {
  const { upload_url: uploadUrl } = await getPhotoUploadUrl();
  if (!/^https?:\/\//i.test(uploadUrl)) throw new ApiError(0, 'The server gave an unusable upload address');
  let response: Response;
  try {
    response = await fetch(uploadUrl, { method: 'PUT', headers: { 'Content-Type': file.type }, body: file });
  } catch (err) {
    throw new NetworkError(uploadUrl.split('?')[0] ?? uploadUrl, err);
  }
  if (!response.ok) throw new ApiError(response.status, (await response.text().catch(() => '')) || 'Unknown error');
  return getProfile();
}

export const getUserProfile = (userId: string): Promise<Profile> => apiFetch('GET', `/profiles/${seg(userId)}`);

export const listCredits = (userId: string): Promise<Credit[]> => apiFetch('GET', `/profiles/${seg(userId)}/credits`);

/** The profile editor's fields, as typed. */
export interface ProfileForm {
  display_name: string;
  accent_color: string;
  full_legal_name: string;
  location: string;
  bio: string;
  primary_instrument: string;
  additional_instruments: string[];
  roles: string[];
  ipn: string;
  isni: string;
  ipi: string;
}

const CLEARABLE_TEXTS = [
  'accent_color',
  'full_legal_name',
  'location',
  'bio',
  'primary_instrument',
  'ipn',
  'isni',
  'ipi',
] as const;

/**
 * The PATCH body for a saved profile form. Texts are trimmed; an emptied text
 * is sent as null so that clearing a field really clears it. The display name
 * cannot be cleared: an empty one is sent as typed and the server refuses it.
 */
export function profileUpdateFromForm(form: ProfileForm): ProfileUpdate {
  const update: ProfileUpdate = { display_name: form.display_name.trim() };
  for (const key of CLEARABLE_TEXTS) {
    const value = form[key].trim();
    update[key] = value === '' ? null : value;
  }
  update.additional_instruments = form.additional_instruments.map((s) => s.trim()).filter((s) => s !== '');
  update.roles = form.roles.map((s) => s.trim()).filter((s) => s !== '');
  return update;
}
