// Fixed colours: tracks by their position in the list, participants by their user id.

export const TRACK_COLORS = ['#4fb3bf', '#f5a524', '#a78bfa', '#46a758', '#f87171', '#60a5fa', '#f472b6', '#facc15'] as const;

export function trackColor(position: number): string {
  const n = TRACK_COLORS.length;
  return TRACK_COLORS[((Math.floor(position) % n) + n) % n] ?? TRACK_COLORS[0];
}

export const AVATAR_COLORS = ['#e5484d', '#f5a524', '#46a758', '#4fb3bf', '#60a5fa', '#a78bfa', '#f472b6', '#94a3b8'] as const;

/** h = h × 31 + code unit over the text, kept to a signed 32-bit integer. */
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** The same colour for a user on every machine. */
export function avatarColor(userId: string): string {
  return AVATAR_COLORS[Math.abs(stringHash(userId)) % AVATAR_COLORS.length] ?? AVATAR_COLORS[0];
}
