import { beforeEach, describe, expect, it, vi } from 'vitest';

function stubFetch(answer: (url: string) => Promise<Response>) {
  const fetchMock = vi.fn((input: RequestInfo | URL, _init?: RequestInit) => answer(String(input)));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

async function startedAt(base: string) {
  vi.resetModules();
  localStorage.setItem('api_url_override', base);
  stubFetch(async () => new Response('{"auth_url":""}'));
  const apiBase = await import('../lib/apiBase');
  await apiBase.initApiBase();
  const server = await import('./server');
  return { ...apiBase, ...server };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('changing the server', () => {
  it('saves a good address without its trailing slash and uses it', async () => {
    const api = await startedAt('http://old.lan:8080');
    const fetchMock = stubFetch(async () => new Response('{"auth_url":"","api_version":1}'));

    await expect(api.changeServer('  https://studio.example.org/vorlane/  ')).resolves.toEqual({
      ok: true,
      base: 'https://studio.example.org/vorlane',
    });

    expect(String(fetchMock.mock.calls[0]?.[0])).toBe('https://studio.example.org/vorlane/config');
    expect(new Headers(fetchMock.mock.calls[0]?.[1]?.headers).has('Authorization')).toBe(false);
    expect(localStorage.getItem('api_url_override')).toBe('https://studio.example.org/vorlane');
    expect(api.getApiBase()).toBe('https://studio.example.org/vorlane');
    expect(api.getServerConfig()).toEqual({ auth_url: '', api_version: 1 });
  });

  const refused: Array<{ name: string; input: string; answer?: () => Promise<Response>; error: RegExp }> = [
    { name: 'an ftp address', input: 'ftp://studio.example.org', error: /http:\/\/ or https:\/\// },
    { name: 'a file address', input: 'file:///etc/passwd', error: /http:\/\/ or https:\/\// },
    { name: 'an address without a scheme', input: 'studio.example.org:8080', error: /http:\/\/ or https:\/\// },
    { name: 'an empty address', input: '   ', error: /Enter the server's address/ },
    { name: 'an address with a query', input: 'http://studio.lan/?x=1', error: /"\?" or "#"/ },
    { name: 'an address with credentials', input: 'http://ann:pw@studio.lan', error: /user name or password/ },
    {
      name: 'a server that cannot be reached',
      input: 'http://studio.lan:9',
      answer: () => Promise.reject(new TypeError('Connection refused')),
      error: /Could not reach http:\/\/studio\.lan:9: Connection refused/,
    },
    {
      name: 'a /config answering 404',
      input: 'http://studio.lan',
      answer: async () => new Response('Not Found', { status: 404 }),
      error: /answered 404/,
    },
    {
      name: 'a /config that is not JSON',
      input: 'http://studio.lan',
      answer: async () => new Response('<html></html>'),
      error: /not JSON/,
    },
  ];

  it.each(refused)('refuses $name and keeps the old server', async ({ input, answer, error }) => {
    const api = await startedAt('http://old.lan:8080');
    const fetchMock = stubFetch(answer ?? (() => Promise.reject(new Error('no request expected'))));

    const result = await api.changeServer(input);

    expect(result.ok).toBe(false);
    expect(result.ok ? '' : result.error).toMatch(error);
    expect(localStorage.getItem('api_url_override')).toBe('http://old.lan:8080');
    expect(api.getApiBase()).toBe('http://old.lan:8080');
    if (answer === undefined) expect(fetchMock).not.toHaveBeenCalled();
  });
});
