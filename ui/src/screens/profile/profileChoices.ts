// The fixed choices of the profile editor and how a form compares with a profile.

import { type ProfileForm, profileUpdateFromForm } from '../../api/endpoints';
import type { Profile } from '../../api/types';

export interface AccentChoice {
  name: string;
  /** Lower-case #rrggbb, as stored. Light enough for the avatar's dark initial. */
  color: string;
}

export const ACCENT_COLORS: readonly AccentChoice[] = [
  { name: 'Teal', color: '#4fb3bf' },
  { name: 'Blue', color: '#5b9cff' },
  { name: 'Indigo', color: '#8c8cf2' },
  { name: 'Purple', color: '#b48cf2' },
  { name: 'Pink', color: '#ee7fc0' },
  { name: 'Red', color: '#f06b6f' },
  { name: 'Orange', color: '#f59a4c' },
  { name: 'Amber', color: '#f5c04c' },
  { name: 'Green', color: '#5cc46f' },
  { name: 'Slate', color: '#9aa2b1' },
];

export const INSTRUMENTS: readonly string[] = [
  'Guitar',
  'Bass',
  'Drums',
  'Keys',
  'Vocals',
  'Synth',
  'Violin',
  'Cello',
  'Trumpet',
  'Saxophone',
  'Flute',
  'Piano',
  'Percussion',
  'Turntables',
  'Production',
  'Other',
];

export const STUDIO_ROLES: readonly string[] = [
  'Producer',
  'Mix Engineer',
  'Mastering Engineer',
  'Songwriter',
  'Arranger',
  'Composer',
  'Session Musician',
  'Artist',
];

/** The server refuses photo uploads above 5 MiB before reading them. */
export const MAX_PHOTO_BYTES = 5 * 1024 * 1024;

/** The only types the server stores as photos (it checks the first bytes too). */
export const PHOTO_TYPES: readonly string[] = ['image/jpeg', 'image/png', 'image/webp'];

/** Longest texts the server takes, in characters. */
export const MAX_CHARS = {
  display_name: 100,
  full_legal_name: 200,
  location: 200,
  bio: 2000,
  identifier: 64,
} as const;

/** Why a chosen file cannot be a photo, or null when it can be uploaded. */
export function photoRefusal(file: Blob): string | null {
  if (!PHOTO_TYPES.includes(file.type)) return 'Choose a JPEG, PNG or WebP image.';
  if (file.size > MAX_PHOTO_BYTES) {
    const mb = (file.size / (1024 * 1024)).toFixed(1);
    return `This image is ${mb} MB; photos can be at most ${MAX_PHOTO_BYTES / (1024 * 1024)} MB.`;
  }
  return null;
}

export function formFromProfile(profile: Profile): ProfileForm {
  return {
    display_name: profile.display_name,
    accent_color: profile.accent_color ?? '',
    full_legal_name: profile.full_legal_name ?? '',
    location: profile.location ?? '',
    bio: profile.bio ?? '',
    primary_instrument: profile.primary_instrument ?? '',
    additional_instruments: [...profile.additional_instruments],
    roles: [...profile.roles],
    ipn: profile.ipn ?? '',
    isni: profile.isni ?? '',
    ipi: profile.ipi ?? '',
  };
}

// Compared as they would be saved: stray spaces change nothing, and the order
// in which toggles were pressed does not matter.
function savedShape(form: ProfileForm): string {
  const update = profileUpdateFromForm(form);
  return JSON.stringify({
    ...update,
    additional_instruments: [...(update.additional_instruments ?? [])].sort(),
    roles: [...(update.roles ?? [])].sort(),
  });
}

/** Whether saving `form` would change `profile`. */
export function formChanges(form: ProfileForm, profile: Profile): boolean {
  return savedShape(form) !== savedShape(formFromProfile(profile));
}

/** The fixed choices followed by any stored ones not among them, so those can be seen and removed. */
export function withStored(choices: readonly string[], stored: readonly string[]): string[] {
  return [...new Set([...choices, ...stored.filter((item) => item !== '')])];
}
