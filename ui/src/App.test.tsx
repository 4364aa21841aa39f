import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoutes } from './App';
import { useAuthStore } from './auth/store';
import { useScreen } from './test/dom';

// The routing table alone: each screen stands in as its name.
const { stand } = vi.hoisted(() => ({
  stand: (name: string) => () => <p data-testid="route">{name}</p>,
}));
vi.mock('./screens/dashboard/DashboardScreen', () => ({ DashboardScreen: stand('dashboard') }));
vi.mock('./screens/project/ProjectScreen', () => ({ ProjectScreen: stand('project') }));
vi.mock('./screens/session/SessionScreen', () => ({ SessionScreen: stand('session') }));
vi.mock('./screens/vault/VaultScreen', () => ({ VaultScreen: stand('vault') }));
vi.mock('./screens/profile/ProfileEditorScreen', () => ({ ProfileEditorScreen: stand('profile editor') }));
vi.mock('./screens/profile/ProfileViewScreen', () => ({ ProfileViewScreen: stand('profile view') }));
vi.mock('./screens/invite/InviteScreen', () => ({ InviteScreen: stand('invite') }));
vi.mock('./layout/SignedInLayout', async () => {
  const { Outlet } = await import('react-router');
  return { SignedInLayout: () => <Outlet /> };
});

beforeEach(() => {
  useAuthStore.setState({ user: null, isAuthenticated: false, isLoading: true, error: null });
});

const screen = useScreen();

async function renderAt(path: string) {
  await screen.render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes apiBase={Promise.resolve('http://studio.lan:8080')} />
    </MemoryRouter>,
  );
  return {
    route: screen.container.querySelector('[data-testid="route"]')?.textContent,
    text: screen.container.textContent ?? '',
  };
}

describe('routes', () => {
  beforeEach(() => {
    useAuthStore.setState({ isLoading: false, isAuthenticated: true, user: { id: 'u', email: 'a@b.c' } });
  });

  const cases: Array<[path: string, route: string]> = [
    ['/', 'dashboard'],
    ['/projects', 'dashboard'],
    ['/projects/p-1', 'project'],
    ['/projects/p-1/session', 'session'],
    ['/projects/p-1/vault', 'vault'],
    ['/profile', 'profile editor'],
    ['/profiles/u-7', 'profile view'],
    ['/invites/abc123', 'invite'],
    ['/index.html', 'dashboard'],
  ];

  it.each(cases)('%s is served by the %s screen', async (path, route) => {
    const shown = await renderAt(path);
    expect(shown.route).toBe(route);
  });

  it.each(['/nowhere', '/projects/p-1/mixer'])('%s matches no screen', async (path) => {
    const shown = await renderAt(path);
    expect(shown.route).toBe(path);
    expect(shown.text).toContain('There is no screen at this address.');
  });
});

describe('signing in', () => {
  it('/login shows the sign-in form, not a placeholder', async () => {
    const shown = await renderAt('/login');
    expect(shown.route).toBeUndefined();
    expect(screen.container.querySelector('[role="tablist"]')?.textContent).toBe('Sign InCreate Account');
    expect(screen.container.querySelector('input[type="password"]')).not.toBeNull();
  });

  const signedOut: Array<[path: string, route: string | undefined]> = [
    ['/projects', undefined],
    ['/projects/p-1/session', undefined],
    ['/nowhere', undefined],
    ['/invites/abc123', 'invite'],
  ];

  it.each(signedOut)('signed out, %s shows %s', async (path, route) => {
    useAuthStore.setState({ isLoading: false, isAuthenticated: false });
    const shown = await renderAt(path);
    expect(shown.route).toBe(route);
    if (route === undefined) expect(screen.container.querySelector('input[type="password"]')).not.toBeNull();
  });

  it('signed in, /projects shows its screen', async () => {
    useAuthStore.setState({ isLoading: false, isAuthenticated: true, user: { id: 'u', email: 'a@b.c' } });
    const shown = await renderAt('/projects');
    expect(shown.route).toBe('dashboard');
  });
});
