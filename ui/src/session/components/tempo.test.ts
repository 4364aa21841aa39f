import { describe, expect, it } from 'vitest';
import { parseBpm, parseTimeSignature } from './tempo';

describe('reading a typed tempo', () => {
  it.each([
    ['120', 120],
    [' 96 ', 96],
    ['20', 20],
    ['999', 999],
    ['19', null],
    ['1000', null],
    ['0', null],
    ['-120', null],
    ['120.5', null],
    ['1e2', null],
    ['12O', null],
    ['', null],
    ['120 bpm', null],
  ])('%j → %s', (text, expected) => {
    expect(parseBpm(text)).toBe(expected);
  });
});

describe('reading a typed time signature', () => {
  it.each([
    ['4/4', { numerator: 4, denominator: 4 }],
    [' 7 / 8 ', { numerator: 7, denominator: 8 }],
    ['1/1', { numerator: 1, denominator: 1 }],
    ['12/16', { numerator: 12, denominator: 16 }],
    ['0/4', null],
    ['4/0', null],
    ['4', null],
    ['4/', null],
    ['/4', null],
    ['4/4/4', null],
    ['3.5/4', null],
    ['-3/4', null],
    ['a/b', null],
    ['99999999999999999999/4', null],
  ])('%j → %o', (text, expected) => {
    expect(parseTimeSignature(text)).toEqual(expected);
  });
});
