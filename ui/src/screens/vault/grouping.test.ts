import { describe, expect, it } from 'vitest';
import type { VaultTake } from '../../api/types';
import { groupVault } from './grouping';

function take(id: string, recordedAt: string, session: string | null, track = 'Bass', startFrame = 0): VaultTake {
  return {
    id,
    track_id: `track-${track}`,
    track_name: track,
    session_id: session,
    recorded_at: recordedAt,
    duration_ms: 1000,
    sample_rate: 48000,
    start_frame: startFrame,
    comp_pass: 1,
    has_flac: false,
    notes: '',
  };
}

/** A group as "{number} {key}: {track}=[ids] ..." for compact expectations. */
function summary(takes: VaultTake[]): string[] {
  return groupVault(takes).map(
    (g) => `${g.number} ${g.key}: ${g.tracks.map((t) => `${t.name}=[${t.takes.map((x) => x.id).join(',')}]`).join(' ')}`,
  );
}

describe('arranging the vault', () => {
  const cases: Array<{ name: string; takes: VaultTake[]; expected: string[] }> = [
    {
      name: 'sessions newest first, numbered from the oldest',
      takes: [
        take('a1', '2026-03-01T10:00:00Z', 'A'),
        take('c1', '2026-03-03T10:00:00Z', 'C'),
        take('b1', '2026-03-02T10:00:00Z', 'B'),
      ],
      expected: ['3 session:C: Bass=[c1]', '2 session:B: Bass=[b1]', '1 session:A: Bass=[a1]'],
    },
    {
      name: 'a session placed by its earliest take, not its latest',
      takes: [
        take('a2', '2026-03-05T10:00:00Z', 'A'),
        take('b1', '2026-03-02T10:00:00Z', 'B'),
        take('a1', '2026-03-01T10:00:00Z', 'A'),
      ],
      expected: ['2 session:B: Bass=[b1]', '1 session:A: Bass=[a1,a2]'],
    },
    {
      name: 'takes without a session counted in by their earliest time',
      takes: [
        take('a1', '2026-03-01T10:00:00Z', 'A'),
        take('u2', '2026-03-09T10:00:00Z', null),
        take('u1', '2026-03-02T10:00:00Z', null),
        take('b1', '2026-03-04T10:00:00Z', 'B'),
      ],
      expected: ['3 session:B: Bass=[b1]', '2 unsorted: Bass=[u1,u2]', '1 session:A: Bass=[a1]'],
    },
    {
      name: 'tracks by name in the order of their first take; a missing name is Untitled Track',
      takes: [
        take('g2', '2026-03-01T10:05:00Z', 'A', 'Guitar'),
        take('x1', '2026-03-01T10:03:00Z', 'A', '  '),
        take('b1', '2026-03-01T10:02:00Z', 'A', 'Bass'),
        take('g1', '2026-03-01T10:01:00Z', 'A', 'Guitar'),
      ],
      expected: ['1 session:A: Guitar=[g1,g2] Bass=[b1] Untitled Track=[x1]'],
    },
    {
      name: 'takes recorded together ordered by where they start',
      takes: [take('late', '2026-03-01T10:00:00Z', 'A', 'Bass', 96000), take('early', '2026-03-01T10:00:00Z', 'A', 'Bass', 0)],
      expected: ['1 session:A: Bass=[early,late]'],
    },
    { name: 'nothing', takes: [], expected: [] },
  ];

  it.each(cases)('$name', ({ takes, expected }) => {
    expect(summary(takes)).toEqual(expected);
  });

  it('gives each group its earliest time and its takes in the order shown', () => {
    const [group] = groupVault([
      take('g1', '2026-03-01T10:09:00Z', 'A', 'Guitar'),
      take('b1', '2026-03-01T10:01:00Z', 'A', 'Bass'),
      take('b2', '2026-03-01T10:10:00Z', 'A', 'Bass'),
    ]);
    expect(group?.startedAt).toBe('2026-03-01T10:01:00Z');
    expect(group?.takes.map((t) => t.id)).toEqual(['b1', 'b2', 'g1']);
  });
});
