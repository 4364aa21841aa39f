import { describe, expect, it } from 'vitest';
import { shouldUseFlac } from './exportTake';

describe('choosing the FLAC master for an export', () => {
  // Owner or allowed collaborator, and only when the server holds the master.
  const table: Array<[isOwner: boolean, allowCollaboratorFlac: boolean, hasFlac: boolean, flac: boolean]> = [
    [true, false, true, true],
    [true, true, true, true],
    [true, false, false, false],
    [true, true, false, false],
    [false, true, true, true],
    [false, false, true, false],
    [false, true, false, false],
    [false, false, false, false],
  ];

  it.each(table)('owner=%s allowed=%s master=%s → %s', (isOwner, allowCollaboratorFlac, hasFlac, flac) => {
    expect(shouldUseFlac({ isOwner, allowCollaboratorFlac, hasFlac })).toBe(flac);
  });
});
