import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getApiBase } from '../lib/apiBase';
import { ApiError, NetworkError, apiFetch, onUnauthorized } from './client';
import { registerNavigator } from './navigation';

type Answer = () => Promise<Response>;

function stubFetch(answer: Answer) {
  const fetchMock = vi.fn((_input: RequestInfo | URL, _init?: RequestInit) => answer());
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

/** A response whose body cannot be read. */
function unreadable(status: number): Response {
  const response = new Response(null, { status });
  vi.spyOn(response, 'text').mockRejectedValue(new TypeError('stream broken'));
  return response;
}

let navigations: string[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('auth_token', 'tok-1');
  navigations = [];
  const off = registerNavigator((path) => navigations.push(path));
  return off;
});

describe('apiFetch answers', () => {
  const cases: Array<{
    name: string;
    answer: Answer;
    result?: unknown;
    error?: { status: number; body: string };
    signsOut: boolean;
  }> = [
    {
      name: '200 with JSON',
      answer: async () => new Response('[{"id":"p1"}]', { status: 200 }),
      result: [{ id: 'p1' }],
      signsOut: false,
    },
    { name: '200 with an empty body', answer: async () => new Response('', { status: 200 }), result: undefined, signsOut: false },
    { name: '204', answer: async () => new Response(null, { status: 204 }), result: undefined, signsOut: false },
    {
      name: '201 with the new record',
      answer: async () => new Response('{"id":"t1","name":"Bass"}', { status: 201 }),
      result: { id: 't1', name: 'Bass' },
      signsOut: false,
    },
    {
      name: '400 with a text body',
      answer: async () => new Response('bpm must be a whole number from 20 to 999', { status: 400 }),
      error: { status: 400, body: 'bpm must be a whole number from 20 to 999' },
      signsOut: false,
    },
    {
      name: '403 leaves the sign-in alone',
      answer: async () => new Response('Only the owner may do this', { status: 403 }),
      error: { status: 403, body: 'Only the owner may do this' },
      signsOut: false,
    },
    {
      name: '401 signs out',
      answer: async () => new Response('Invalid token', { status: 401 }),
      error: { status: 401, body: 'Invalid token' },
      signsOut: true,
    },
    {
      name: '500 with an unreadable body',
      answer: async () => unreadable(500),
      error: { status: 500, body: 'Unknown error' },
      signsOut: false,
    },
  ];

  it.each(cases)('$name', async ({ answer, result, error, signsOut }) => {
    stubFetch(answer);
    const signedOut = vi.fn();
    const off = onUnauthorized(signedOut);
    try {
      const call = apiFetch('GET', '/projects');
      if (error === undefined) {
        await expect(call).resolves.toEqual(result);
      } else {
        const err: unknown = await call.catch((e: unknown) => e);
        expect(err).toBeInstanceOf(ApiError);
        expect(err).toMatchObject(error);
      }
    } finally {
      off();
    }
    expect(localStorage.getItem('auth_token')).toBe(signsOut ? null : 'tok-1');
    expect(navigations).toEqual(signsOut ? ['/login'] : []);
    expect(signedOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
  });

  it('turns a failed connection into NetworkError and keeps the sign-in', async () => {
    stubFetch(() => Promise.reject(new TypeError('Could not connect to server')));

    const err: unknown = await apiFetch('GET', '/projects').catch((e: unknown) => e);

    expect(err).toBeInstanceOf(NetworkError);
    expect(err).not.toBeInstanceOf(ApiError);
    expect(String((err as Error).message)).toContain('Could not connect to server');
    expect(localStorage.getItem('auth_token')).toBe('tok-1');
    expect(navigations).toEqual([]);
  });
});

describe('apiFetch requests', () => {
  it('sends the token and a JSON body to base + path', async () => {
    const fetchMock = stubFetch(async () => new Response(null, { status: 204 }));

    await apiFetch('PATCH', '/projects/p1', { bpm: 96 });

    const [url, init] = fetchMock.mock.calls[0] ?? [];
    expect(String(url)).toBe(`${getApiBase()}/projects/p1`);
    expect(init?.method).toBe('PATCH');
    const headers = new Headers(init?.headers);
    expect(headers.get('Authorization')).toBe('Bearer tok-1');
    expect(headers.get('Content-Type')).toBe('application/json');
    expect(init?.body).toBe('{"bpm":96}');
  });

  it('sends neither a token nor a content type when it has neither', async () => {
    localStorage.removeItem('auth_token');
    const fetchMock = stubFetch(async () => new Response('[]', { status: 200 }));

    await apiFetch('GET', '/projects');

    const init = fetchMock.mock.calls[0]?.[1];
    const headers = new Headers(init?.headers);
    expect(headers.has('Authorization')).toBe(false);
    expect(headers.has('Content-Type')).toBe(false);
    expect(init?.body).toBeUndefined();
  });
});

describe('navigation without a registered router', () => {
  it('moves the history to /login without reloading the page', async () => {
    // The navigator registered in beforeEach is replaced and then removed.
    registerNavigator(() => {})();
    stubFetch(async () => new Response('expired', { status: 401 }));
    const popped = vi.fn();
    window.addEventListener('popstate', popped);
    try {
      await apiFetch('GET', '/profile').catch(() => {});
    } finally {
      window.removeEventListener('popstate', popped);
    }
    expect(window.location.pathname).toBe('/login');
    expect(popped).toHaveBeenCalledTimes(1);
  });
});
