import { beforeEach, describe, expect, it, vi } from 'vitest';

const USER = { id: 'u-1', email: 'ann@example.org', user_metadata: { display_name: 'Ann' } };

type Answer = (url: string, init?: RequestInit) => Promise<Response>;

function stubFetch(answer: Answer) {
  const fetchMock = vi.fn((input: RequestInfo | URL, init?: RequestInit) => answer(String(input), init));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

async function freshStore() {
  vi.resetModules();
  const { useAuthStore } = await import('./store');
  const { registerNavigator } = await import('../api/navigation');
  const { apiFetch } = await import('../api/client');
  const navigations: string[] = [];
  registerNavigator((path) => navigations.push(path));
  return { useAuthStore, apiFetch, navigations };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('initAuth', () => {
  const cases: Array<{
    name: string;
    token: string | null;
    user?: Answer;
    authenticated: boolean;
    tokenKept: boolean;
    error: RegExp | null;
  }> = [
    { name: 'no stored token', token: null, authenticated: false, tokenKept: false, error: null },
    { name: 'a valid token', token: 'good', user: async () => new Response(JSON.stringify(USER)), authenticated: true, tokenKept: true, error: null },
    { name: 'a token the service rejects', token: 'stale', user: async () => new Response('Invalid token', { status: 401 }), authenticated: false, tokenKept: false, error: null },
    { name: 'an unreachable service', token: 'good', user: () => Promise.reject(new TypeError('Failed to fetch')), authenticated: false, tokenKept: true, error: /Could not reach the server/ },
    { name: 'a failing service', token: 'good', user: async () => new Response('db down', { status: 503 }), authenticated: false, tokenKept: true, error: /could not confirm your sign-in \(503\)/ },
  ];

  it.each(cases)('with $name', async ({ token, user, authenticated, tokenKept, error }) => {
    if (token !== null) localStorage.setItem('auth_token', token);
    const fetchMock = stubFetch(user ?? (() => Promise.reject(new Error('no request expected'))));
    const { useAuthStore } = await freshStore();
    expect(useAuthStore.getState()).toMatchObject({ user: null, isAuthenticated: false, isLoading: true, error: null });

    await useAuthStore.getState().initAuth();

    const state = useAuthStore.getState();
    expect(state.isLoading).toBe(false);
    expect(state.isAuthenticated).toBe(authenticated);
    expect(state.user).toEqual(authenticated ? USER : null);
    expect(localStorage.getItem('auth_token')).toBe(tokenKept ? token : null);
    if (error === null) expect(state.error).toBeNull();
    else expect(state.error).toMatch(error);
    if (token !== null) {
      expect(String(fetchMock.mock.calls[0]?.[0])).toMatch(/\/auth\/user$/);
      expect(new Headers(fetchMock.mock.calls[0]?.[1]?.headers).get('Authorization')).toBe(`Bearer ${token}`);
    } else {
      expect(fetchMock).not.toHaveBeenCalled();
    }
  });

  it('opens offline as the last confirmed user while the service is unreachable, and forgets that user on sign-out', async () => {
    localStorage.setItem('auth_token', 'good');
    let reachable = true;
    stubFetch(async () => {
      if (!reachable) throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(USER));
    });
    let { useAuthStore } = await freshStore();
    await useAuthStore.getState().initAuth();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, offline: false });

    // The next start finds the server down: the same user, marked offline, the token kept.
    reachable = false;
    ({ useAuthStore } = await freshStore());
    await useAuthStore.getState().initAuth();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, offline: true, user: USER, error: null });
    expect(localStorage.getItem('auth_token')).toBe('good');

    // Signed out, nobody is let in without the server any more.
    useAuthStore.getState().signOut();
    localStorage.setItem('auth_token', 'good');
    ({ useAuthStore } = await freshStore());
    await useAuthStore.getState().initAuth();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, offline: false });
    expect(useAuthStore.getState().error).toMatch(/Could not reach the server/);
  });

  it('lets a sign-in that finished first win over a slower start-up check', async () => {
    localStorage.setItem('auth_token', 'old');
    let answerOld: (r: Response) => void = () => {};
    stubFetch((url, init) => {
      if (url.endsWith('/token?grant_type=password')) return Promise.resolve(new Response('{"access_token":"new"}'));
      if (new Headers(init?.headers).get('Authorization') === 'Bearer old') {
        return new Promise((resolve) => (answerOld = resolve));
      }
      return Promise.resolve(new Response(JSON.stringify(USER)));
    });
    const { useAuthStore } = await freshStore();

    const startup = useAuthStore.getState().initAuth();
    await useAuthStore.getState().signIn('ann@example.org', 'pw');
    answerOld(new Response('expired', { status: 401 }));
    await startup;

    expect(useAuthStore.getState().isAuthenticated).toBe(true);
    expect(localStorage.getItem('auth_token')).toBe('new');
  });
});

describe('signing in and out', () => {
  it('sign-up creates the account, then signs in and stores the token', async () => {
    const fetchMock = stubFetch(async (url) => {
      if (url.endsWith('/signup')) return new Response(JSON.stringify(USER));
      if (url.endsWith('/token?grant_type=password')) return new Response('{"access_token":"t-9"}');
      return new Response(JSON.stringify(USER));
    });
    const { useAuthStore } = await freshStore();

    await useAuthStore.getState().signUp('ann@example.org', 'pw123456', 'Ann');

    expect(fetchMock.mock.calls.map(([url]) => String(url).replace(/^.*\/auth/, ''))).toEqual([
      '/signup',
      '/token?grant_type=password',
      '/user',
    ]);
    expect(localStorage.getItem('auth_token')).toBe('t-9');
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, user: USER });
  });

  it('a refused sign-in stores nothing and keeps the user signed out', async () => {
    stubFetch(async () => new Response('Invalid email or password', { status: 400 }));
    const { useAuthStore } = await freshStore();

    await expect(useAuthStore.getState().signIn('ann@example.org', 'nope')).rejects.toThrow('Invalid email or password');

    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it('sign-out forgets the token and the user and asks the service to revoke it', async () => {
    localStorage.setItem('auth_token', 'good');
    const fetchMock = stubFetch(async () => new Response(JSON.stringify(USER)));
    const { useAuthStore } = await freshStore();
    await useAuthStore.getState().initAuth();

    useAuthStore.getState().signOut();

    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ user: null, isAuthenticated: false, isLoading: false });
    const last = fetchMock.mock.calls.at(-1);
    expect(String(last?.[0])).toMatch(/\/auth\/logout$/);
    expect(new Headers(last?.[1]?.headers).get('Authorization')).toBe('Bearer good');
  });

  it('a 401 from the project server signs the user out and goes to /login', async () => {
    localStorage.setItem('auth_token', 'good');
    stubFetch(async (url) =>
      url.endsWith('/auth/user') ? new Response(JSON.stringify(USER)) : new Response('Token expired', { status: 401 }),
    );
    const { useAuthStore, apiFetch, navigations } = await freshStore();
    await useAuthStore.getState().initAuth();
    expect(useAuthStore.getState().isAuthenticated).toBe(true);

    await expect(apiFetch('GET', '/projects')).rejects.toMatchObject({ status: 401 });

    expect(useAuthStore.getState()).toMatchObject({ user: null, isAuthenticated: false });
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigations).toEqual(['/login']);
  });
});
