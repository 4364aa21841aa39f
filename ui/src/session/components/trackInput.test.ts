import { describe, expect, it } from 'vitest';
import { inputChoices, inputLabel, trimLabel } from './trackInput';

describe('input choices of a device', () => {
  it.each([
    [0, ['None']],
    [1, ['None', 'In 1']],
    [2, ['None', 'In 1', 'In 2', 'In 1-2']],
    [3, ['None', 'In 1', 'In 2', 'In 3', 'In 1-2']],
    [4, ['None', 'In 1', 'In 2', 'In 3', 'In 4', 'In 1-2', 'In 3-4']],
  ])('%i channels offer %j', (channels, labels) => {
    expect(inputChoices(channels).map((c) => c.label)).toEqual(labels);
  });

  it('assigns channels counted from 0 under labels counted from 1', () => {
    const choices = inputChoices(4);
    expect(choices.find((c) => c.label === 'In 3')?.assignment).toEqual({ type: 'mono', channel: 2 });
    expect(choices.find((c) => c.label === 'In 3-4')?.assignment).toEqual({ type: 'stereo', left: 2, right: 3 });
    expect(new Set(choices.map((c) => c.key)).size).toBe(choices.length);
    expect(inputLabel({ type: 'stereo', left: 4, right: 5 })).toBe('In 5-6');
  });
});

describe('the trim label', () => {
  it.each([
    [0, '0dB'],
    [0.4, '0dB'],
    [-0.4, '0dB'],
    [3.4, '+3dB'],
    [3.5, '+4dB'],
    [-2.6, '-3dB'],
    [12, '+12dB'],
    [-6, '-6dB'],
  ])('%f dB reads %s', (db, label) => {
    expect(trimLabel(db)).toBe(label);
  });
});
