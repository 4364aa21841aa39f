import { beforeEach, describe, expect, it, vi } from 'vitest';

function stubFetch(answer: (url: string) => Promise<Response>) {
  const fetchMock = vi.fn((input: RequestInfo | URL, _init?: RequestInit) => answer(String(input)));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

/** A fresh apiBase/service pair whose /config answered `config`. */
async function withConfig(config: unknown) {
  vi.resetModules();
  localStorage.setItem('api_url_override', 'http://studio.lan:8080');
  stubFetch(async () => new Response(JSON.stringify(config), { status: 200 }));
  const apiBase = await import('../lib/apiBase');
  await apiBase.initApiBase();
  return import('./service');
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('the authentication service base', () => {
  const cases: Array<{ name: string; config: unknown; base: string }> = [
    { name: 'auth_url when set', config: { auth_url: 'https://auth.example.org/v1/' }, base: 'https://auth.example.org/v1' },
    { name: '{base}/auth when auth_url is empty', config: { auth_url: '', api_version: 1 }, base: 'http://studio.lan:8080/auth' },
    { name: '{base}/auth when auth_url is blank', config: { auth_url: '   ' }, base: 'http://studio.lan:8080/auth' },
    { name: '{base}/auth when auth_url is absent', config: { api_version: 1 }, base: 'http://studio.lan:8080/auth' },
    { name: '{base}/auth when auth_url is not an address', config: { auth_url: 'javascript:alert(1)' }, base: 'http://studio.lan:8080/auth' },
  ];

  it.each(cases)('is $name', async ({ config, base }) => {
    const service = await withConfig(config);
    expect(service.getAuthBase()).toBe(base);
  });

  it('is {base}/auth when /config could not be loaded', async () => {
    vi.resetModules();
    localStorage.setItem('api_url_override', 'http://studio.lan:8080');
    stubFetch(() => Promise.reject(new TypeError('offline')));
    const apiBase = await import('../lib/apiBase');
    await apiBase.initApiBase();
    const service = await import('./service');
    expect(service.getAuthBase()).toBe('http://studio.lan:8080/auth');
  });
});

describe('authentication requests', () => {
  it('sign-in posts the credentials as JSON with no other header and answers the token', async () => {
    const service = await withConfig({ auth_url: '' });
    const fetchMock = stubFetch(async () => new Response('{"access_token":"abc","token_type":"bearer"}'));

    await expect(service.signInRequest('ann@example.org', 'pw123456')).resolves.toBe('abc');

    const [url, init] = fetchMock.mock.calls[0] ?? [];
    expect(String(url)).toBe('http://studio.lan:8080/auth/token?grant_type=password');
    expect(init?.method).toBe('POST');
    expect([...new Headers(init?.headers).keys()]).toEqual(['content-type']);
    expect(JSON.parse(String(init?.body))).toEqual({ email: 'ann@example.org', password: 'pw123456' });
  });

  it('sign-up sends the display name under data', async () => {
    const service = await withConfig({ auth_url: '' });
    const fetchMock = stubFetch(async () => new Response('{"id":"u1"}'));

    await service.signUpRequest('ann@example.org', 'pw123456', '  Ann  ');

    expect(String(fetchMock.mock.calls[0]?.[0])).toBe('http://studio.lan:8080/auth/signup');
    expect(JSON.parse(String(fetchMock.mock.calls[0]?.[1]?.body))).toEqual({
      email: 'ann@example.org',
      password: 'pw123456',
      data: { display_name: 'Ann' },
    });
  });

  const failures: Array<{ name: string; call: 'signIn' | 'signUp'; answer: () => Response; message: string }> = [
    { name: 'a text body as it stands', call: 'signIn', answer: () => new Response('Invalid email or password', { status: 400 }), message: 'Invalid email or password' },
    { name: 'the message of a JSON body', call: 'signIn', answer: () => new Response('{"error":"invalid_grant","error_description":"Bad credentials"}', { status: 400 }), message: 'Bad credentials' },
    { name: '"Login failed" for an empty body', call: 'signIn', answer: () => new Response('', { status: 500 }), message: 'Login failed' },
    { name: '"Login failed" for a 200 without a token', call: 'signIn', answer: () => new Response('{}', { status: 200 }), message: 'Login failed' },
    { name: '"Signup failed" for an empty body', call: 'signUp', answer: () => new Response('', { status: 403 }), message: 'Signup failed' },
    { name: 'the sign-up refusal text', call: 'signUp', answer: () => new Response('Email already registered', { status: 400 }), message: 'Email already registered' },
  ];

  it.each(failures)('$call shows $name', async ({ call, answer, message }) => {
    const service = await withConfig({ auth_url: '' });
    stubFetch(async () => answer());
    const request = call === 'signIn' ? service.signInRequest('a@b.c', 'x') : service.signUpRequest('a@b.c', 'x', '');
    await expect(request).rejects.toThrow(message);
  });

  const userFailures: Array<{ name: string; answer: () => Response; rejected: boolean }> = [
    { name: '401', answer: () => new Response('Invalid token', { status: 401 }), rejected: true },
    { name: '403 saying the token is invalid', answer: () => new Response('{"code":403,"msg":"invalid JWT: token is expired"}', { status: 403 }), rejected: true },
    { name: '403 for something else', answer: () => new Response('Forbidden', { status: 403 }), rejected: false },
    { name: '500', answer: () => new Response('database locked', { status: 500 }), rejected: false },
  ];

  it.each(userFailures)('a $name from /user fails with "Failed to get user"', async ({ answer, rejected }) => {
    const service = await withConfig({ auth_url: '' });
    stubFetch(async () => answer());
    const err: unknown = await service.fetchUser('tok').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(service.AuthError);
    expect((err as Error).message).toBe('Failed to get user');
    expect(service.isRejectedToken(err)).toBe(rejected);
  });
});
