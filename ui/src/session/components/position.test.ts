import { describe, expect, it } from 'vitest';
import { barBeatText, clockText, stepOneBeat } from './position';

describe('the playhead as bar.beat and m:ss.s', () => {
  it.each([
    // frames, rate, bpm, beats per bar, bar.beat, clock
    [0, 44100, 120, 4, '1.1', '0:00.0'],
    [22050, 44100, 120, 4, '1.2', '0:00.5'],
    [88199, 44100, 120, 4, '1.4', '0:01.9'],
    [88200, 44100, 120, 4, '2.1', '0:02.0'],
    [2701125, 44100, 120, 4, '31.3', '1:01.2'],
    [95999, 48000, 90, 3, '1.3', '0:01.9'],
    [96000, 48000, 90, 3, '2.1', '0:02.0'],
    // Beat 13 at 130 BPM falls on frame 264600: it must read as that beat, not the one before.
    [264600, 44100, 130, 4, '4.2', '0:06.0'],
    [264599, 44100, 130, 4, '4.1', '0:05.9'],
    // 1200 beats in bars of 7: 171 whole bars and 3 beats.
    [28_800_000, 48000, 120, 7, '172.4', '10:00.0'],
    // A tempo of 0 counts a beat per second; a metre without beats counts 4.
    [220500, 44100, 0, 4, '2.2', '0:05.0'],
    [220500, 44100, 60, 0, '2.2', '0:05.0'],
    [-500, 44100, 120, 4, '1.1', '0:00.0'],
  ])('%i frames at %i Hz, %i BPM, %i/x → %s and %s', (frames, rate, bpm, perBar, barBeat, clock) => {
    expect(barBeatText(frames, rate, bpm, perBar)).toBe(barBeat);
    expect(clockText(frames, rate)).toBe(clock);
  });
});

describe('a beat step', () => {
  it.each([
    [22050, 44100, 120, -1, 0],
    [10000, 44100, 120, -1, 0],
    [0, 44100, 120, 1, 22050],
    // 48000 × 60 / 130 = 22153.85 frames a beat: whole frames come out.
    [100, 48000, 130, 1, 22254],
    [50000, 48000, 130, -1, 27846],
  ] as const)('from %i at %i Hz, %i BPM, direction %i → %i', (frames, rate, bpm, direction, expected) => {
    expect(stepOneBeat(frames, rate, bpm, direction)).toBe(expected);
  });
});
