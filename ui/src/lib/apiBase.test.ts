import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, sentCommands, type Reply } from '../test/fakeNative';

async function freshApiBase() {
  vi.resetModules();
  return import('./apiBase');
}

function stubFetch(answer: () => Promise<Response>) {
  const fetchMock = vi.fn((_input: RequestInfo | URL, _init?: RequestInit) => answer());
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

const okConfig = () => Promise.resolve(new Response(JSON.stringify({ talkback: true }), { status: 200 }));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('initApiBase chooses the server', () => {
  const cases: Array<{
    name: string;
    override?: string;
    native?: Reply;
    base: string;
    asksNative: boolean;
  }> = [
    {
      name: 'the stored override, without asking the native side',
      override: 'http://studio.lan:8080',
      native: async () => '{"ok":"http://native:1"}',
      base: 'http://studio.lan:8080',
      asksNative: false,
    },
    {
      name: 'the stored override without its trailing slash',
      override: 'http://studio.lan:8080/',
      base: 'http://studio.lan:8080',
      asksNative: false,
    },
    {
      name: 'the native address when there is no override',
      native: async () => '{"ok":"https://vorlane.example.org"}',
      base: 'https://vorlane.example.org',
      asksNative: true,
    },
    {
      name: 'the native address when the override is blank',
      override: '   ',
      native: async () => '{"ok":"https://vorlane.example.org"}',
      base: 'https://vorlane.example.org',
      asksNative: true,
    },
    {
      name: 'the development address when the native side fails',
      native: async () => '{"error":"settings unreadable"}',
      base: 'http://127.0.0.1:47800',
      asksNative: true,
    },
    {
      name: 'the development address when the native side gives an empty address',
      native: async () => '{"ok":""}',
      base: 'http://127.0.0.1:47800',
      asksNative: true,
    },
    {
      name: 'the development address outside the native window',
      base: 'http://127.0.0.1:47800',
      asksNative: false,
    },
  ];

  it.each(cases)('$name', async ({ override, native, base, asksNative }) => {
    if (override !== undefined) localStorage.setItem('api_url_override', override);
    const postMessage = native === undefined ? null : installFakeNative(native);
    const fetchMock = stubFetch(okConfig);
    const api = await freshApiBase();

    await expect(api.initApiBase()).resolves.toBe(base);

    expect(api.getApiBase()).toBe(base);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(String(fetchMock.mock.calls[0]?.[0])).toBe(`${base}/config`);
    if (postMessage !== null) {
      expect(sentCommands(postMessage)).toEqual(asksNative ? [{ cmd: 'get_api_url', args: {} }] : []);
    }
  });
});

describe('initApiBase loads the server configuration', () => {
  it('keeps the JSON of /config, asked for without authorisation', async () => {
    localStorage.setItem('auth_token', 'secret-token');
    const fetchMock = stubFetch(okConfig);
    const api = await freshApiBase();

    await api.initApiBase();

    expect(api.getServerConfig()).toEqual({ talkback: true });
    expect(new Headers(fetchMock.mock.calls[0]?.[1]?.headers).has('Authorization')).toBe(false);
    expect(console.log).toHaveBeenCalledWith('[client] server config loaded:', { talkback: true });
  });

  const failures: Array<{ name: string; answer: () => Promise<Response> }> = [
    { name: 'an unreachable server', answer: () => Promise.reject(new TypeError('Load failed')) },
    { name: 'an HTTP error', answer: () => Promise.resolve(new Response('oops', { status: 500 })) },
    { name: 'an answer that is not JSON', answer: () => Promise.resolve(new Response('<html>', { status: 200 })) },
  ];

  it.each(failures)('logs $name and goes on without a configuration', async ({ answer }) => {
    stubFetch(answer);
    const api = await freshApiBase();

    await expect(api.initApiBase()).resolves.toBe('http://127.0.0.1:47800');

    expect(api.getServerConfig()).toBeNull();
    expect(console.log).toHaveBeenCalledWith('[client] failed to fetch /config:', expect.anything());
  });
});
