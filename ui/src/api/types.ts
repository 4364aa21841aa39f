// Records the project server answers, with the fields the interface reads.

export interface Project {
  id: string;
  name: string;
  description: string | null;
  genre: string | null;
  key_signature: string | null;
  bpm: number;
  /** "numerator/denominator", e.g. "4/4". */
  time_sig: string;
  sample_rate: number;
  owner_id: string;
  allow_collaborator_flac: boolean;
  created_at: string;
}

export type SampleRate = 44100 | 48000 | 88200 | 96000;

export interface NewProject {
  name: string;
  sample_rate: SampleRate;
  bpm: number;
  time_sig: string;
  description?: string | null;
  genre?: string | null;
  key_signature?: string | null;
  allow_collaborator_flac?: boolean;
}

/** Any member may change tempo and metre; the other fields are the owner's. */
export interface ProjectUpdate {
  bpm?: number;
  time_sig?: string;
  name?: string;
  description?: string | null;
  genre?: string | null;
  key_signature?: string | null;
  allow_collaborator_flac?: boolean;
}

export type MemberRole = 'owner' | 'collaborator';

export interface Member {
  user_id: string;
  display_name: string;
  role: MemberRole;
  photo_url: string | null;
  accent_color: string | null;
  primary_instrument: string | null;
}

export type ActivityEventType =
  | 'take_recorded'
  | 'member_joined'
  | 'member_removed'
  | 'session_started'
  | 'session_ended'
  | 'message';

export interface ActivityItem {
  id?: string;
  /** One of ActivityEventType; newer servers may add others, which screens skip. */
  event_type: ActivityEventType | (string & {});
  /** "take_recorded": `track_name`; "message": `text`; "member_removed": `removed_by`. */
  payload: Record<string, unknown>;
  created_at: string;
  /** Null once the account is gone. */
  user_id: string | null;
  user_name: string | null;
  user_accent_color: string | null;
}

export interface Track {
  id: string;
  name: string;
}

export interface VaultTake {
  id: string;
  track_id: string;
  track_name: string;
  session_id: string | null;
  recorded_at: string;
  duration_ms: number;
  sample_rate: number;
  start_frame: number;
  comp_pass: number;
  has_flac: boolean;
  notes: string;
  /** The recording user; null once the account is removed. */
  user_id?: string | null;
  user_name?: string | null;
}

export interface CreatedInvite {
  short_code: string;
  /** The long form, for links. */
  token?: string;
  expires_at: string;
}

export interface InviteInfo {
  /** The inviter's display name. */
  invited_by: string;
  project_name: string;
  expires_at: string;
}

export interface AcceptedInvite {
  project_id?: string;
}

/** Mixer and transport settings shared by a project's members; opaque to the server. */
export type SharedState = Record<string, unknown>;

export interface LiveKitCredentials {
  url: string;
  token: string;
}

export type TakeFormat = 'opus' | 'flac';

export interface TakeDownloadUrl {
  download_url: string;
  expires_in_secs?: number;
}

export interface Profile {
  display_name: string;
  accent_color: string | null;
  photo_url: string | null;
  full_legal_name: string | null;
  location: string | null;
  bio: string | null;
  primary_instrument: string | null;
  additional_instruments: string[];
  roles: string[];
  ipn: string | null;
  isni: string | null;
  ipi: string | null;
}

/**
 * A profile change: an absent field keeps its value, null clears it. The
 * photo is changed through its upload address, never here.
 */
export interface ProfileUpdate {
  display_name?: string;
  accent_color?: string | null;
  full_legal_name?: string | null;
  location?: string | null;
  bio?: string | null;
  primary_instrument?: string | null;
  additional_instruments?: string[] | null;
  roles?: string[] | null;
  ipn?: string | null;
  isni?: string | null;
  ipi?: string | null;
}

export interface PhotoUploadUrl {
  upload_url: string;
  photo_key: string;
}

export interface Credit {
  project_id: string;
  project_name: string;
  role: string;
  session_count: number;
  take_count: number;
}
