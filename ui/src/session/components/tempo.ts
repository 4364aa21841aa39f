// Reading what the user types into the tempo and time-signature fields.

const MIN_BPM = 20;
const MAX_BPM = 999;

/** A whole tempo from 20 to 999, or null for anything else. */
export function parseBpm(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const bpm = Number(trimmed);
  return bpm >= MIN_BPM && bpm <= MAX_BPM ? bpm : null;
}

export interface TimeSignature {
  numerator: number;
  denominator: number;
}

/** "n/d" with both whole numbers of at least 1, or null. */
export function parseTimeSignature(text: string): TimeSignature | null {
  const match = /^(\d+)\s*\/\s*(\d+)$/.exec(text.trim());
  if (match === null) return null;
  const numerator = Number(match[1]);
  const denominator = Number(match[2]);
  const usable = (n: number) => Number.isSafeInteger(n) && n >= 1;
  return usable(numerator) && usable(denominator) ? { numerator, denominator } : null;
}
