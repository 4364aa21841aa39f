import { describe, expect, it } from 'vitest';
import { AVATAR_COLORS, avatarColor, stringHash, TRACK_COLORS, trackColor } from './palettes';

describe('the 32-bit string hash behind avatar colours', () => {
  it.each([
    ['', 0],
    ['a', 97],
    // 97 × 31 + 98
    ['ab', 3105],
    // ((97 × 31 + 98) × 31 + 99)
    ['abc', 96354],
    // 104, 3325, 103183, 3198781, 99162322
    ['hello', 99162322],
    // Wraps past 2^31 to exactly −2^31.
    ['polygenelubricants', -2147483648],
    // "user-" gives 111578562; × 31 + 49 = 3458935471, past 2^31, so 2^32 comes off.
    ['user-1', -836031825],
  ])('%j hashes to %i', (text, hash) => {
    expect(stringHash(text)).toBe(hash);
  });

  it.each([
    ['a', 1],
    ['abc', 2],
    ['hello', 2],
    ['polygenelubricants', 0],
    // 836031825 mod 8
    ['user-1', 1],
  ])('%j takes avatar colour %i (|h| mod 8)', (userId, index) => {
    expect(avatarColor(userId)).toBe(AVATAR_COLORS[index]);
  });
});

describe('track colours', () => {
  it('go round the palette by position', () => {
    expect(trackColor(0)).toBe(TRACK_COLORS[0]);
    expect(trackColor(TRACK_COLORS.length + 2)).toBe(TRACK_COLORS[2]);
    expect(new Set(TRACK_COLORS.map((_, i) => trackColor(i))).size).toBe(TRACK_COLORS.length);
  });
});
