import { Suspense, act } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../auth/store';
import { useScreen } from '../../test/dom';
import { InviteScreen } from './InviteScreen';

const TOKEN = 'Tk_9-abc';
const IN_A_WEEK = new Date(Date.now() + 7 * 24 * 3600_000).toISOString();
const INVITE = { invited_by: 'Ann', project_name: 'Night Drive', expires_at: IN_A_WEEK };

function Landed() {
  const location = useLocation();
  return <p data-testid="landed">{location.pathname + location.search}</p>;
}

beforeEach(() => {
  localStorage.clear();
});

const screen = useScreen();

type Auth = 'signed in' | 'signed out' | 'confirming';

function setAuth(auth: Auth) {
  useAuthStore.setState({
    user: auth === 'signed in' ? { id: 'u-ben', email: 'ben@example.org' } : null,
    isAuthenticated: auth === 'signed in',
    isLoading: auth === 'confirming',
    error: null,
  });
}

type Answer = () => Promise<Response>;

/** Answers GET and POST …/accept for the invite; every request is recorded. */
function serve(show: Answer, accept: Answer = async () => Response.json({ project_id: 'p-7' })) {
  const fetchMock = vi.fn((input: RequestInfo | URL, init?: RequestInit) => {
    const path = new URL(String(input)).pathname;
    if (path === `/invites/${TOKEN}` && (init?.method ?? 'GET') === 'GET') return show();
    if (path === `/invites/${TOKEN}/accept` && init?.method === 'POST') return accept();
    return Promise.resolve(new Response('unexpected request', { status: 500 }));
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

async function render(apiBase?: Promise<string>) {
  await screen.render(
    <MemoryRouter initialEntries={[`/invites/${TOKEN}`]}>
      <Routes>
        <Route
          path="/invites/:token"
          element={
            <Suspense fallback={<p>Connecting</p>}>
              <InviteScreen {...(apiBase === undefined ? {} : { apiBase })} />
            </Suspense>
          }
        />
        <Route path="*" element={<Landed />} />
      </Routes>
    </MemoryRouter>,
  );
}

const text = () => screen.container.textContent ?? '';
const landed = () => screen.container.querySelector('[data-testid="landed"]')?.textContent ?? null;
const buttons = () => [...screen.container.querySelectorAll('button')];
const joinButton = () => buttons().find((b) => b.textContent !== 'Try again') ?? null;

async function click(el: HTMLElement | null) {
  if (el === null) throw new Error('nothing to click');
  await act(async () => el.click());
}

describe('an invitation that can be used', () => {
  it('is asked for only once start-up has chosen the server', async () => {
    setAuth('signed out');
    const fetchMock = serve(async () => Response.json(INVITE));
    let chosen: (base: string) => void = () => {};
    await render(new Promise<string>((resolve) => (chosen = resolve)));
    expect(fetchMock).not.toHaveBeenCalled();

    await act(async () => chosen('http://127.0.0.1:47800'));

    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(text()).toContain('Night Drive');
  });

  it('says who invited to which project and until when', async () => {
    setAuth('signed in');
    serve(async () => Response.json(INVITE));
    await render();
    expect(text()).toContain('Ann invited you to join');
    expect(text()).toContain('Night Drive');
    expect(text()).toContain(`Expires: ${new Date(IN_A_WEEK).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })}`);
  });

  const cases: Array<{ auth: Auth; label: string; enabled: boolean; accept?: Answer; goesTo: string | null }> = [
    { auth: 'signed out', label: 'Sign in to Join', enabled: true, goesTo: `/login?redirect=${encodeURIComponent(`/invites/${TOKEN}`)}` },
    { auth: 'signed in', label: 'Join Project', enabled: true, goesTo: '/projects/p-7' },
    { auth: 'signed in', label: 'Join Project', enabled: true, accept: async () => new Response('', { status: 200 }), goesTo: '/projects' },
    { auth: 'confirming', label: 'Join Project', enabled: false, goesTo: null },
  ];

  it.each(cases)('$auth: "$label" leads to $goesTo', async ({ auth, label, enabled, accept, goesTo }) => {
    setAuth(auth);
    const fetchMock = serve(async () => Response.json(INVITE), accept);
    await render();
    const button = joinButton();
    expect(button?.textContent).toBe(label);
    expect(button?.disabled).toBe(!enabled);

    await click(button);

    expect(landed()).toBe(goesTo);
    const accepted = fetchMock.mock.calls.some(([url]) => String(url).endsWith('/accept'));
    expect(accepted).toBe(auth === 'signed in');
  });

  it('reads "Joining..." while joining and shows why joining failed', async () => {
    setAuth('signed in');
    let answer: (r: Response) => void = () => {};
    serve(async () => Response.json(INVITE), () => new Promise((resolve) => (answer = resolve)));
    await render();

    await click(joinButton());
    expect(joinButton()?.textContent).toBe('Joining...');
    expect(joinButton()?.disabled).toBe(true);

    await act(async () => answer(new Response('This invite has expired', { status: 410 })));
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toBe('This invite has expired');
    expect(joinButton()?.textContent).toBe('Join Project');
    expect(landed()).toBeNull();
  });

  it('falls back to "Failed to accept invite" when the failure has no text', async () => {
    setAuth('signed in');
    serve(async () => Response.json(INVITE), async () => new Response('', { status: 502 }));
    await render();
    await click(joinButton());
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toBe('Failed to accept invite');
  });
});

describe('an invitation that cannot be shown', () => {
  const INVALID = 'This invite is invalid or has expired.';
  const states: Array<[what: string, shows: string, show: Answer, retry: boolean]> = [
    ['loading', 'Loading invite...', () => new Promise<Response>(() => {}), false],
    ['unknown', INVALID, async () => new Response('Invite not found', { status: 404 }), false],
    ['expired on the server', INVALID, async () => new Response('This invite has expired', { status: 410 }), false],
    ['past its expiry date', INVALID, async () => Response.json({ ...INVITE, expires_at: new Date(Date.now() - 60_000).toISOString() }), false],
    ['unreachable', 'Could not reach the server', () => Promise.reject(new TypeError('Failed to fetch')), true],
    ['refused for too many attempts', 'Too many attempts', async () => new Response('Too many attempts', { status: 429 }), true],
  ];

  it.each(states)('%s: shows %j', async (_what, shows, show, retry) => {
    setAuth('signed in');
    serve(show);
    await render();
    expect(text()).toContain(shows);
    if (shows !== INVALID) expect(text()).not.toContain(INVALID);
    expect(buttons().map((b) => b.textContent)).toEqual(retry ? ['Try again'] : []);
  });

  it('loads the invitation on Try again after a network failure', async () => {
    setAuth('signed out');
    let up = false;
    serve(() => (up ? Promise.resolve(Response.json(INVITE)) : Promise.reject(new TypeError('Failed to fetch'))));
    await render();

    up = true;
    await click(buttons().find((b) => b.textContent === 'Try again') ?? null);

    expect(text()).toContain('Ann invited you to join');
    expect(joinButton()?.textContent).toBe('Sign in to Join');
  });
});
