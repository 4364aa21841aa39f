import { describe, expect, it } from 'vitest';
import { barBeatAt, formatDuration, relativeTime, shortenFolder, vaultFileName } from './format';

describe('relativeTime', () => {
  const now = Date.parse('2026-12-17T12:00:00Z');
  it.each([
    ['2026-12-17T12:00:00Z', 'just now'],
    ['2026-12-17T11:59:00.001Z', 'just now'],
    ['2026-12-17T11:59:00Z', '1m ago'],
    ['2026-12-17T11:00:01Z', '59m ago'],
    ['2026-12-17T11:00:00Z', '1h ago'],
    ['2026-12-16T12:00:01Z', '23h ago'],
    ['2026-12-16T12:00:00Z', '1d ago'],
    ['2026-11-17T12:00:00Z', '30d ago'],
    // A clock a little ahead on the server is not "in the future" for the reader.
    ['2026-12-17T12:05:00Z', 'just now'],
    ['not a time', ''],
  ])('%s → "%s"', (when, expected) => {
    expect(relativeTime(when, now)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [1000, '0:01'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [83_400, '1:23'],
    [3_600_000, '60:00'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ])('%d ms → %s', (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });
});

describe('vaultFileName', () => {
  const base = { projectName: 'My Song', trackName: 'Lead Vox', sessionNumber: 1, startFrame: 0, sampleRate: 48000, bpm: 120, beatsPerBar: 4 };
  it.each([
    [{}, 'My-Song_Lead-Vox_01_B1.1_T1'],
    // One beat at 120 BPM and 48 kHz is 24000 frames; a bar of 4/4 is 96000.
    [{ startFrame: 23_999 }, 'My-Song_Lead-Vox_01_B1.1_T1'],
    [{ startFrame: 24_000 }, 'My-Song_Lead-Vox_01_B1.2_T1'],
    [{ startFrame: 96_000 * 2 + 24_000 * 3 }, 'My-Song_Lead-Vox_01_B3.4_T1'],
    [{ startFrame: 44_100, sampleRate: 44100, bpm: 60, beatsPerBar: 3 }, 'My-Song_Lead-Vox_01_B1.2_T1'],
    [{ startFrame: 3 * 44_100, sampleRate: 44100, bpm: 60, beatsPerBar: 3 }, 'My-Song_Lead-Vox_01_B2.1_T1'],
    [{ sessionNumber: 12, compPass: 3 }, 'My-Song_Lead-Vox_12_B1.1_T3'],
    [{ compPass: 0 }, 'My-Song_Lead-Vox_01_B1.1_T1'],
    [{ compPass: null }, 'My-Song_Lead-Vox_01_B1.1_T1'],
    // Letters of any script stay, as in the names of exported files.
    [{ projectName: '  «Été» / 2026!  ', trackName: '-Bass_DI-' }, 'Été----2026_Bass-DI_01_B1.1_T1'],
    [{ projectName: 'Песня', trackName: '🎸' }, 'Песня__01_B1.1_T1'],
    [{ projectName: 'Rock & Roll', trackName: 'Kick (in)' }, 'Rock---Roll_Kick--in_01_B1.1_T1'],
  ])('%o → %s', (change, expected) => {
    expect(vaultFileName({ ...base, ...change })).toBe(expected);
  });

  it('survives a tempo of zero by reading it as 120', () => {
    expect(barBeatAt(24_000, 48000, 0, 4)).toEqual({ bar: 1, beat: 2 });
  });
});

describe('shortenFolder', () => {
  it.each([
    ['/home/pat/Music', '/home/pat/Music'],
    ['x'.repeat(45), 'x'.repeat(45)],
    [`/home/${'a'.repeat(40)}/Vorlane`, `...${`/home/${'a'.repeat(40)}/Vorlane`.slice(-45)}`],
  ])('%s', (path, expected) => {
    const shown = shortenFolder(path);
    expect(shown).toBe(expected);
    expect(shown.length).toBeLessThanOrEqual(48);
  });
});
