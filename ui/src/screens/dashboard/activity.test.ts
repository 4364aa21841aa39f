import { describe, expect, it } from 'vitest';
import { activityPhrase, activityUser, newestFirst } from './activity';

describe('activityPhrase', () => {
  const cases: Array<[eventType: string, payload: Record<string, unknown>, phrase: string]> = [
    ['take_recorded', { track_name: 'Bass DI' }, 'recorded a take on Bass DI'],
    ['take_recorded', {}, 'recorded a take'],
    ['take_recorded', { track_name: '  ' }, 'recorded a take'],
    ['take_recorded', { track_name: 42 }, 'recorded a take'],
    ['member_joined', {}, 'joined the project'],
    ['member_removed', { removed_by: 'u-1' }, 'was removed'],
    ['session_started', {}, 'started a session'],
    ['session_ended', {}, 'ended a session'],
    ['message', { text: 'Love the bridge' }, 'Love the bridge'],
    ['message', { text: '' }, 'left a comment'],
    ['message', {}, 'left a comment'],
    ['mix_exported', { text: 'ignored' }, 'mix_exported'],
  ];

  it.each(cases)('%s with %j reads "%s"', (eventType, payload, phrase) => {
    expect(activityPhrase({ event_type: eventType, payload })).toBe(phrase);
  });
});

describe('activityUser', () => {
  it.each([
    ['Ann', 'Ann'],
    [null, 'Someone'],
    ['  ', 'Someone'],
  ])('%j reads "%s"', (name, shown) => {
    expect(activityUser({ user_name: name })).toBe(shown);
  });
});

describe('newestFirst', () => {
  it('orders by time, newest first, unreadable times last, without touching the input', () => {
    const items = [
      { id: 'old', created_at: '2026-01-01T10:00:00Z' },
      { id: 'bad', created_at: 'yesterday-ish' },
      { id: 'new', created_at: '2026-01-02T09:00:00Z' },
      { id: 'mid', created_at: '2026-01-01T12:00:00.500Z' },
    ];
    expect(newestFirst(items).map((i) => i.id)).toEqual(['new', 'mid', 'old', 'bad']);
    expect(items[0]?.id).toBe('old');
  });
});
