import { act } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/store';
import { getApiBase } from '../lib/apiBase';
import { useScreen } from '../test/dom';
import { LoginScreen } from './LoginScreen';

const USER = { id: 'u-1', email: 'ann@example.org', user_metadata: { display_name: 'Ann' } };

function Landed() {
  const location = useLocation();
  return <p data-testid="landed">{location.pathname + location.search}</p>;
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ user: null, isAuthenticated: false, isLoading: false, error: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

const screen = useScreen();

function stubFetch(answer: (url: string, init?: RequestInit) => Promise<Response>) {
  const fetchMock = vi.fn((input: RequestInfo | URL, init?: RequestInit) => answer(String(input), init));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

async function renderAt(path: string) {
  await screen.render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/login" element={<LoginScreen apiBase={Promise.resolve(getApiBase())} />} />
        <Route path="*" element={<Landed />} />
      </Routes>
    </MemoryRouter>,
  );
}

const q = <T extends Element = HTMLElement>(selector: string): T | null => screen.container.querySelector<T>(selector);

function byLabel(text: string): HTMLInputElement | null {
  const label = [...screen.container.querySelectorAll('label')].find((l) => l.textContent === text);
  return label === undefined ? null : (document.getElementById(label.htmlFor) as HTMLInputElement | null);
}

function button(text: string): HTMLButtonElement | null {
  return [...screen.container.querySelectorAll('button')].find((b) => b.textContent?.includes(text)) ?? null;
}

async function type(input: HTMLInputElement | null, value: string) {
  if (input === null) throw new Error('no such field');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  await act(async () => {
    setter?.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(el: HTMLElement | null) {
  if (el === null) throw new Error('nothing to click');
  await act(async () => el.click());
}

/** What pressing Enter in a field does: submits the field's form. */
async function pressEnterIn(input: HTMLInputElement | null) {
  await act(async () => input?.form?.requestSubmit());
}

const signInAnswers = (token = 'tok-new') => async (url: string) => {
  if (url.endsWith('/signup')) return new Response(JSON.stringify(USER));
  if (url.endsWith('/token?grant_type=password')) return new Response(JSON.stringify({ access_token: token }));
  if (url.endsWith('/user')) return new Response(JSON.stringify(USER));
  return new Response('unexpected', { status: 500 });
};

describe('the sign-in form', () => {
  it('shows Display Name only on the Create Account tab', async () => {
    await renderAt('/login');
    expect(byLabel('Display Name')).toBeNull();
    expect(button('Sign In')?.getAttribute('aria-selected')).toBe('true');

    await click(button('Create Account'));

    expect(byLabel('Display Name')).not.toBeNull();
    expect(screen.container.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe('Create Account');
    expect(q<HTMLButtonElement>('button[type="submit"]')?.textContent).toBe('Create Account');
  });

  it('signs in with Enter and lands on the project list', async () => {
    const fetchMock = stubFetch(signInAnswers());
    await renderAt('/login');
    await type(byLabel('Email'), ' ann@example.org ');
    await type(byLabel('Password'), 'pw123456');

    await pressEnterIn(byLabel('Password'));

    expect(q('[data-testid="landed"]')?.textContent).toBe('/projects');
    expect(localStorage.getItem('auth_token')).toBe('tok-new');
    expect(JSON.parse(String(fetchMock.mock.calls[0]?.[1]?.body))).toEqual({ email: 'ann@example.org', password: 'pw123456' });
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  it('creates the account, then signs in', async () => {
    const fetchMock = stubFetch(signInAnswers());
    await renderAt('/login');
    await click(button('Create Account'));
    await type(byLabel('Display Name'), 'Ann');
    await type(byLabel('Email'), 'ann@example.org');
    await type(byLabel('Password'), 'pw123456');

    await pressEnterIn(byLabel('Email'));

    const sent = fetchMock.mock.calls.map(([url]) => String(url).replace(/^.*\/auth/, ''));
    expect(sent).toEqual(['/signup', '/token?grant_type=password', '/user']);
    expect(JSON.parse(String(fetchMock.mock.calls[0]?.[1]?.body))).toMatchObject({ data: { display_name: 'Ann' } });
    expect(q('[data-testid="landed"]')?.textContent).toBe('/projects');
  });

  const redirects: Array<[query: string, landed: string]> = [
    ['?redirect=%2Finvites%2FABCDEF', '/invites/ABCDEF'],
    ['?redirect=%2F%2Fevil.example.org', '/projects'],
    ['?redirect=https%3A%2F%2Fevil.example.org', '/projects'],
    ['', '/projects'],
  ];

  it.each(redirects)('after sign-in with %j lands on %s', async (query, landed) => {
    stubFetch(signInAnswers());
    await renderAt(`/login${query}`);
    await type(byLabel('Email'), 'ann@example.org');
    await type(byLabel('Password'), 'pw123456');
    await pressEnterIn(byLabel('Password'));
    expect(q('[data-testid="landed"]')?.textContent).toBe(landed);
  });

  const errors: Array<{ name: string; answer: () => Promise<Response>; shown: string }> = [
    { name: "the service's text", answer: async () => new Response('Invalid email or password', { status: 400 }), shown: 'Invalid email or password' },
    { name: 'the fallback for an empty answer', answer: async () => new Response('', { status: 502 }), shown: 'Login failed' },
    { name: 'an unreachable server', answer: () => Promise.reject(new TypeError('Connection refused')), shown: 'Could not reach the server' },
  ];

  it.each(errors)('shows $name and stays on the form', async ({ answer, shown }) => {
    stubFetch(answer);
    await renderAt('/login');
    await type(byLabel('Email'), 'ann@example.org');
    await type(byLabel('Password'), 'wrong-pw');

    await pressEnterIn(byLabel('Password'));

    expect(q('[role="alert"]')?.textContent).toContain(shown);
    expect(q('[data-testid="landed"]')).toBeNull();
    expect(q<HTMLButtonElement>('button[type="submit"]')?.disabled).toBe(false);
  });

  it('reads "..." while busy', async () => {
    let answer: (r: Response) => void = () => {};
    stubFetch(() => new Promise((resolve) => (answer = resolve)));
    await renderAt('/login');
    await type(byLabel('Email'), 'ann@example.org');
    await type(byLabel('Password'), 'pw123456');

    await pressEnterIn(byLabel('Password'));

    const submit = q<HTMLButtonElement>('button[type="submit"]');
    expect(submit?.textContent).toBe('...');
    expect(submit?.disabled).toBe(true);
    await act(async () => answer(new Response('Too many attempts', { status: 429 })));
    expect(submit?.textContent).toBe('Sign In');
    expect(q('[role="alert"]')?.textContent).toBe('Too many attempts');
  });

  it('labels every control', async () => {
    await renderAt('/login');
    await click(button('Server:'));
    for (const input of screen.container.querySelectorAll('input')) {
      const labelled = [...screen.container.querySelectorAll('label')].some((l) => l.htmlFor === input.id && input.id !== '');
      expect(labelled, input.name).toBe(true);
    }
    for (const b of screen.container.querySelectorAll('button')) expect(b.textContent?.trim()).not.toBe('');
  });

  it('offers to try again when the stored sign-in could not be confirmed', async () => {
    localStorage.setItem('auth_token', 'kept');
    useAuthStore.setState({ error: 'Could not reach the server at http://x/auth' });
    stubFetch(async () => new Response(JSON.stringify(USER)));
    await renderAt('/login');

    expect(screen.container.textContent).toContain('Could not reach the server at http://x/auth');
    await click(button('Try again'));

    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, error: null });
  });
});

describe('the Server field', () => {
  it('is collapsed and shows the current server', async () => {
    await renderAt('/login');
    expect(button('Server:')?.getAttribute('aria-expanded')).toBe('false');
    expect(q('[data-testid="current-server"]')?.textContent).toBe(getApiBase());
    expect(byLabel('Server address')).toBeNull();
  });

  it('switches to a server whose /config answers', async () => {
    const fetchMock = stubFetch(async () => new Response('{"auth_url":"","api_version":1}'));
    await renderAt('/login');
    await click(button('Server:'));
    await type(byLabel('Server address'), 'http://studio.lan:8080/');

    await pressEnterIn(byLabel('Server address'));

    expect(String(fetchMock.mock.calls[0]?.[0])).toBe('http://studio.lan:8080/config');
    expect(localStorage.getItem('api_url_override')).toBe('http://studio.lan:8080');
    expect(getApiBase()).toBe('http://studio.lan:8080');
    expect(q('[data-testid="current-server"]')?.textContent).toBe('http://studio.lan:8080');
    expect(q('[role="status"]')?.textContent).toContain('Connected to http://studio.lan:8080');
    localStorage.removeItem('api_url_override');
  });

  it.each([
    ['a non-http scheme', 'ftp://studio.lan', undefined, 'http:// or https://'],
    ['a server that does not answer', 'http://studio.lan:9', () => Promise.reject(new TypeError('refused')), 'Could not reach'],
  ])('refuses %s and keeps the old address', async (_name, input, answer, shown) => {
    const before = getApiBase();
    stubFetch(answer ?? (() => Promise.reject(new Error('no request expected'))));
    await renderAt('/login');
    await click(button('Server:'));
    await type(byLabel('Server address'), input);

    await pressEnterIn(byLabel('Server address'));

    expect(q('[role="alert"]')?.textContent).toContain(shown);
    expect(localStorage.getItem('api_url_override')).toBeNull();
    expect(getApiBase()).toBe(before);
    expect(q('[data-testid="current-server"]')?.textContent).toBe(before);
  });
});
