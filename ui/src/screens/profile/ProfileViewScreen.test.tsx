import { act } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Credit, Profile } from '../../api/types';
import { useAuthStore } from '../../auth/store';
import { useScreen } from '../../test/dom';
import { ProfileViewScreen } from './ProfileViewScreen';

const BEN: Profile = {
  display_name: 'Ben',
  accent_color: '#f5c04c',
  photo_url: null,
  full_legal_name: 'Benjamin Hart',
  location: 'Glasgow',
  bio: 'Drums for hire',
  primary_instrument: 'Drums',
  additional_instruments: ['Percussion', 'Keys'],
  roles: ['Session Musician'],
  ipn: null,
  isni: null,
  ipi: null,
};

beforeEach(() => {
  useAuthStore.setState({ user: { id: 'u-ann', email: 'ann@example.org' }, isAuthenticated: true, isLoading: false, error: null });
});

const screen = useScreen();

/** Answers the profile and credits requests of one user; anything else fails the request. */
function serve(userId: string, profile: () => Response, credits: () => Response = () => Response.json([])) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL) => {
    const path = new URL(String(input)).pathname;
    if (path === `/profiles/${userId}`) return profile();
    if (path === `/profiles/${userId}/credits`) return credits();
    return new Response('unexpected request', { status: 500 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

async function renderAt(userId: string) {
  await screen.render(
    <MemoryRouter initialEntries={[`/profiles/${userId}`]}>
      <Routes>
        <Route path="/profiles/:id" element={<ProfileViewScreen />} />
      </Routes>
    </MemoryRouter>,
  );
}

const text = () => screen.container.textContent ?? '';

describe('a profile', () => {
  it('shows who the musician is and what they play', async () => {
    serve('u-ben', () => Response.json(BEN));
    await renderAt('u-ben');

    expect(screen.container.querySelector('h1')?.textContent).toBe('Ben');
    expect(screen.container.querySelector('[role="img"]')?.getAttribute('aria-label')).toBe('Ben');
    expect(screen.container.querySelector<HTMLElement>('[role="img"]')?.style.background).toBe('rgb(245, 192, 76)');
    const items = [...screen.container.querySelectorAll('li')].map((li) => li.textContent);
    expect(items).toEqual(expect.arrayContaining(['Percussion', 'Keys', 'Session Musician']));
    for (const shown of ['Glasgow', 'Drums for hire', 'Drums']) expect(text()).toContain(shown);
    expect(text()).toContain('No credits yet');
  });

  it('lists credits with each count in the singular or plural it needs', async () => {
    const cases: Array<[sessions: number, takes: number, shown: string[]]> = [
      [1, 1, ['1 session', '1 take']],
      [0, 0, ['0 sessions', '0 takes']],
      [2, 11, ['2 sessions', '11 takes']],
      [1, 21, ['1 session', '21 takes']],
    ];
    const credits: Credit[] = cases.map(([sessions, takes], i) => ({
      project_id: `p-${i}`,
      project_name: `Record ${i}`,
      role: 'collaborator',
      session_count: sessions,
      take_count: takes,
    }));
    serve('u-ben', () => Response.json(BEN), () => Response.json(credits));
    await renderAt('u-ben');

    const rows = [...screen.container.querySelectorAll('li')].filter((li) => li.querySelector('a') !== null);
    expect(rows).toHaveLength(cases.length);
    cases.forEach(([, , shown], i) => {
      const cells = [...(rows[i]?.children ?? [])].map((c) => c.textContent);
      expect(cells).toEqual([`Record ${i}`, 'collaborator', ...shown]);
      expect(rows[i]?.querySelector('a')?.getAttribute('href')).toBe(`/projects/p-${i}`);
    });
    expect(text()).not.toContain('No credits yet');
  });

  it.each([
    ['your own', 'u-ann', true],
    ["someone else's", 'u-ben', false],
  ])('offers Edit Profile on %s profile only', async (_whose, userId, offered) => {
    serve(userId, () => Response.json(BEN));
    await renderAt(userId);
    const edit = [...screen.container.querySelectorAll('a')].find((a) => a.textContent === 'Edit Profile');
    expect(edit?.getAttribute('href')).toBe(offered ? '/profile' : undefined);
  });
});

describe('a profile that cannot be shown', () => {
  it('says an unknown profile could not be found', async () => {
    serve('u-gone', () => new Response('Profile not found', { status: 404 }), () => new Response('Profile not found', { status: 404 }));
    await renderAt('u-gone');
    expect(text()).toContain('This profile could not be found.');
    expect(text()).not.toContain('Try again');
  });

  it('tells a failing server apart from a missing profile and loads again on Try again', async () => {
    let up = false;
    serve('u-ben', () => (up ? Response.json(BEN) : new Response('database is locked', { status: 500 })));
    await renderAt('u-ben');
    expect(text()).not.toContain('could not be found');
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toContain('database is locked');

    up = true;
    const retry = [...screen.container.querySelectorAll('button')].find((b) => b.textContent === 'Try again');
    await act(async () => retry?.click());
    expect(screen.container.querySelector('h1')?.textContent).toBe('Ben');
  });
});
