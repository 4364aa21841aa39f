import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getApiBase } from '../lib/apiBase';
import {
  deleteTrack,
  getSharedState,
  getTakeDownloadUrl,
  listActivity,
  parseJoinInput,
  profileUpdateFromForm,
  sessionSocketUrl,
  uploadProfilePhoto,
} from './endpoints';

function stubFetch(answer: (url: string, init?: RequestInit) => Promise<Response>) {
  const fetchMock = vi.fn((input: RequestInfo | URL, init?: RequestInit) => answer(String(input), init));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('auth_token', 'tok');
});

describe('request addresses', () => {
  const cases: Array<{ name: string; call: () => Promise<unknown>; path: string }> = [
    { name: 'an id with "/" and ".." stays one segment', call: () => deleteTrack('../projects/x'), path: '/tracks/..%2Fprojects%2Fx' },
    { name: 'activity with a limit', call: () => listActivity('p 1', 5), path: '/projects/p%201/activity?limit=5' },
    { name: 'activity without a limit', call: () => listActivity('p1'), path: '/projects/p1/activity' },
    { name: 'a take id with "?"', call: () => getTakeDownloadUrl('t?format=flac'), path: '/takes/t%3Fformat%3Dflac/download-url?format=opus' },
  ];

  it.each(cases)('$name', async ({ call, path }) => {
    const fetchMock = stubFetch(async () => new Response(null, { status: 204 }));
    await call();
    expect(String(fetchMock.mock.calls[0]?.[0])).toBe(getApiBase() + path);
  });
});

describe('shared state', () => {
  it.each([
    ['an empty answer', ''],
    ['an empty object', '{}'],
    ['a list', '[]'],
  ])('is an empty object for %s', async (_name, body) => {
    stubFetch(async () => new Response(body, { status: 200 }));
    await expect(getSharedState('p1')).resolves.toEqual({});
  });
});

describe('profile changes', () => {
  it('sends cleared texts as null so they are really cleared', () => {
    const update = profileUpdateFromForm({
      display_name: ' Ann ',
      accent_color: '#ff0000',
      full_legal_name: '',
      location: '   ',
      bio: ' Plays bass ',
      primary_instrument: 'Bass',
      additional_instruments: ['Keys', ' '],
      roles: [],
      ipn: '',
      isni: '',
      ipi: '',
    });
    expect(update).toEqual({
      display_name: 'Ann',
      accent_color: '#ff0000',
      full_legal_name: null,
      location: null,
      bio: 'Plays bass',
      primary_instrument: 'Bass',
      additional_instruments: ['Keys'],
      roles: [],
      ipn: null,
      isni: null,
      ipi: null,
    });
    expect(update).not.toHaveProperty('photo_url');
  });

  it('uploads a photo with its type and no token, then re-reads the profile', async () => {
    const fetchMock = stubFetch(async (url) => {
      if (url.endsWith('/profile/photo-upload-url')) {
        return new Response('{"upload_url":"http://store.lan/storage/photos/u/a?sig=1","photo_key":"photos/u/a"}');
      }
      if (url.startsWith('http://store.lan/')) return new Response(null, { status: 200 });
      return new Response('{"display_name":"Ann","photo_url":"http://store.lan/p"}');
    });

    const profile = await uploadProfilePhoto(new Blob(['\x89PNG'], { type: 'image/png' }));

    expect(profile).toMatchObject({ photo_url: 'http://store.lan/p' });
    const put = fetchMock.mock.calls[1];
    expect(put?.[1]?.method).toBe('PUT');
    const headers = new Headers(put?.[1]?.headers);
    expect(headers.get('Content-Type')).toBe('image/png');
    expect(headers.has('Authorization')).toBe(false);
    expect(String(fetchMock.mock.calls[2]?.[0])).toMatch(/\/profile$/);
  });
});

describe('joining with a pasted invitation', () => {
  const cases: Array<[input: string, accepted: string | null]> = [
    ['abc234', 'ABC234'],
    ['  ABC234  ', 'ABC234'],
    ['https://studio.example.org/join/abc234', 'ABC234'],
    ['https://studio.example.org/join/abc234?utm=x', 'ABC234'],
    ['vorlane://app/invites/AbCdEfGh_23-x', 'AbCdEfGh_23-x'],
    ['http://studio.lan/invites/abcdefghjkmnpqrstuvwxyz23456789ab', 'abcdefghjkmnpqrstuvwxyz23456789ab'],
    ['', null],
    ['ABC 234', null],
    ['https://studio.example.org/projects/abc', null],
  ];

  it.each(cases)('%j joins with %j', (input, accepted) => {
    expect(parseJoinInput(input)).toBe(accepted);
  });
});

describe('session channel address', () => {
  it.each([
    ['http://studio.lan:8080', 'ws://studio.lan:8080/ws/sessions/p1?token=a%2Bb%3D'],
    ['https://studio.example.org', 'wss://studio.example.org/ws/sessions/p1?token=a%2Bb%3D'],
  ])('%s → %s', (base, url) => {
    expect(sessionSocketUrl('p1', 'a+b=', base)).toBe(url);
  });
});
