// How the project screens show times, durations, take names and folders.

/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago". A time in the future counts as now. */
export function relativeTime(when: string | number | Date, now: number = Date.now()): string {
  const at = when instanceof Date ? when.getTime() : typeof when === 'number' ? when : Date.parse(when);
  if (Number.isNaN(at)) return '';
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

/** Minutes and two-digit seconds, e.g. 83 400 ms → "1:23". */
export function formatDuration(ms: number): string {
  const seconds = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/**
 * A name as it appears in a file name: letters and numbers of any script stay,
 * everything else becomes "-", and no "-" is left at either end. The same rule
 * names the files an export writes.
 */
export function fileNamePart(name: string): string {
  return name.replace(/[^\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]/gu, '-').replace(/^-+|-+$/g, '');
}

export interface TakeNaming {
  projectName: string;
  trackName: string;
  sessionNumber: number;
  startFrame: number;
  sampleRate: number;
  bpm: number;
  /** Beats per bar: the time signature's numerator. */
  beatsPerBar: number;
  compPass?: number | null;
}

/** Bar and beat (both from 1) at a frame, for a tempo and metre. */
export function barBeatAt(startFrame: number, sampleRate: number, bpm: number, beatsPerBar: number): { bar: number; beat: number } {
  const framesPerBeat = (sampleRate * 60) / (bpm > 0 ? bpm : 120);
  const perBar = beatsPerBar > 0 ? Math.floor(beatsPerBar) : 4;
  const beats = Math.floor(Math.max(0, startFrame) / framesPerBeat);
  return { bar: Math.floor(beats / perBar) + 1, beat: (beats % perBar) + 1 };
}

/** "{project}_{track}_{NN}_B{bar}.{beat}_T{pass}", the name a take has in the vault. */
export function vaultFileName(take: TakeNaming): string {
  const { bar, beat } = barBeatAt(take.startFrame, take.sampleRate, take.bpm, take.beatsPerBar);
  const session = String(Math.max(0, Math.floor(take.sessionNumber))).padStart(2, '0');
  const pass = take.compPass !== undefined && take.compPass !== null && take.compPass > 0 ? take.compPass : 1;
  return `${fileNamePart(take.projectName)}_${fileNamePart(take.trackName)}_${session}_B${bar}.${beat}_T${pass}`;
}

/** A folder shown in little room: its last `max` characters after "...". */
export function shortenFolder(path: string, max = 45): string {
  return path.length > max ? `...${path.slice(path.length - max)}` : path;
}

/** Beats per bar from a time signature such as "6/8"; 4 when it cannot be read. */
export function beatsPerBar(timeSig: string): number {
  const n = Number.parseInt(timeSig.split('/')[0] ?? '', 10);
  return Number.isFinite(n) && n > 0 ? n : 4;
}

/** A sample rate in kHz as musicians write it: 44100 → "44.1", 48000 → "48". */
export function kilohertz(sampleRate: number): string {
  return String(Math.round(sampleRate / 100) / 10);
}

/** A byte count in the unit that suits it. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}
