import { act } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Profile } from '../../api/types';
import { useAuthStore } from '../../auth/store';
import { useScreen } from '../../test/dom';
import type { SentRequest } from '../../test/fakeServer';
import { ProfileEditorScreen } from './ProfileEditorScreen';

const STORED: Profile = {
  display_name: 'Ann',
  accent_color: '#4fb3bf',
  photo_url: null,
  full_legal_name: null,
  location: 'Leeds',
  bio: 'Plays bass\nand sings',
  primary_instrument: 'Bass',
  additional_instruments: ['Vocals', 'Keys'],
  roles: ['Songwriter'],
  ipn: '1234567',
  isni: null,
  ipi: null,
};

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ user: { id: 'u-ann', email: 'ann@example.org' }, isAuthenticated: true, isLoading: false, error: null });
});

afterEach(() => {
  vi.useRealTimers();
});

// After the hooks above, so the screen is made last and removed first.
const screen = useScreen();

type Handler = (method: string, path: string, body: unknown) => Response | undefined | Promise<Response | undefined>;

/**
 * A project server holding one profile: GET and PATCH /profile behave like the
 * real one unless `override` answers first. Every request is recorded.
 */
function fakeServer(initial: Profile = STORED, override: Handler = () => undefined) {
  let profile = structuredClone(initial);
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      const method = init?.method ?? 'GET';
      const body: unknown = typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body;
      sent.push({ method, path: url.pathname, body });
      const answer = await override(method, url.pathname, body);
      if (answer !== undefined) return answer;
      if (url.pathname === '/profile' && method === 'GET') return Response.json(profile);
      if (url.pathname === '/profile' && method === 'PATCH') {
        profile = { ...profile, ...(body as Partial<Profile>) };
        return Response.json(profile);
      }
      return new Response('unexpected request', { status: 500 });
    }),
  );
  return { sent, patches: () => sent.filter((s) => s.method === 'PATCH').map((s) => s.body) };
}

async function render() {
  await screen.render(
    <MemoryRouter initialEntries={['/profile']}>
      <Routes>
        <Route path="/profile" element={<ProfileEditorScreen />} />
      </Routes>
    </MemoryRouter>,
  );
}

function byLabel<T extends HTMLElement = HTMLInputElement>(text: string): T {
  const label = [...screen.container.querySelectorAll('label')].find((l) => l.textContent === text);
  const field = label === undefined ? null : document.getElementById(label.htmlFor);
  if (field === null) throw new Error(`no field labelled ${text}`);
  return field as T;
}

function button(text: string): HTMLButtonElement {
  const found = [...screen.container.querySelectorAll('button')].find((b) => b.textContent === text);
  if (found === undefined) throw new Error(`no button ${text}`);
  return found;
}

const radio = (name: string) => screen.container.querySelector<HTMLInputElement>(`input[type="radio"][aria-label="${name}"]`);
const saveButton = () => screen.container.querySelector<HTMLButtonElement>('button[type="submit"]');
const alerts = () => [...screen.container.querySelectorAll('[role="alert"]')].map((a) => a.textContent);

async function type(field: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const proto = Object.getPrototypeOf(field) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  await act(async () => {
    setter?.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

async function click(el: HTMLElement | null) {
  if (el === null) throw new Error('nothing to click');
  await act(async () => el.click());
}

/** What Enter in a text field does: submits its form through the default button. */
async function pressEnterIn(field: HTMLInputElement) {
  await act(async () => field.form?.requestSubmit());
}

async function chooseFile(file: File) {
  const input = screen.container.querySelector<HTMLInputElement>('input[type="file"]');
  if (input === null) throw new Error('no file input');
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
}

describe('loading the profile', () => {
  it('holds a skeleton until the profile arrives, then fills the form', async () => {
    let answer: (r: Response) => void = () => {};
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((resolve) => (answer = resolve))));
    await render();
    expect(screen.container.querySelector('[data-testid="profile-skeleton"]')).not.toBeNull();
    expect(screen.container.querySelector('form')).toBeNull();

    await act(async () => answer(Response.json(STORED)));

    expect(screen.container.querySelector('[data-testid="profile-skeleton"]')).toBeNull();
    expect(byLabel('Display Name').value).toBe('Ann');
    expect(byLabel<HTMLTextAreaElement>('Bio').value).toBe('Plays bass\nand sings');
    expect(byLabel<HTMLSelectElement>('Primary Instrument').value).toBe('Bass');
    expect(radio('Teal')?.checked).toBe(true);
    expect(button('Vocals').getAttribute('aria-pressed')).toBe('true');
    expect(button('Guitar').getAttribute('aria-pressed')).toBe('false');
    expect(byLabel('IPN').value).toBe('1234567');
    expect(byLabel('ISNI').value).toBe('');
  });

  it('says when the profile cannot be loaded and loads it on Try again', async () => {
    const fetchMock = vi.fn((): Promise<Response> => Promise.reject(new TypeError('Connection refused')));
    vi.stubGlobal('fetch', fetchMock);
    await render();
    expect(alerts().join()).toContain('Your profile could not be loaded.');
    expect(screen.container.querySelector('form')).toBeNull();

    fetchMock.mockImplementation(async () => Response.json(STORED));
    await click(button('Try again'));

    expect(byLabel('Display Name').value).toBe('Ann');
  });

  it('keeps stored choices that are not on the lists, once each, and lets them be removed', async () => {
    const server = fakeServer({ ...STORED, primary_instrument: 'Theremin', additional_instruments: ['Theremin', 'Vocals'], roles: ['Bassist'] });
    await render();
    expect(byLabel<HTMLSelectElement>('Primary Instrument').value).toBe('Theremin');
    expect([...screen.container.querySelectorAll('button')].filter((b) => b.textContent === 'Theremin')).toHaveLength(1);
    expect(button('Bassist').getAttribute('aria-pressed')).toBe('true');

    await click(button('Bassist'));
    await click(saveButton());

    expect(server.patches()).toEqual([expect.objectContaining({ primary_instrument: 'Theremin', roles: [] })]);
    // Once saved away it is no longer offered.
    expect(() => button('Bassist')).toThrow();
  });

  it('names every control and makes Save the button Enter presses', async () => {
    fakeServer();
    await render();
    for (const control of screen.container.querySelectorAll<HTMLElement>('input, select, textarea, button')) {
      const id = control.id;
      const named =
        (control.getAttribute('aria-label') ?? '').trim() !== '' ||
        (id !== '' && [...screen.container.querySelectorAll('label')].some((l) => l.htmlFor === id && l.textContent?.trim() !== '')) ||
        (control instanceof HTMLButtonElement && control.textContent?.trim() !== '');
      expect(named, control.outerHTML).toBe(true);
    }
    // Implicit submission uses the form's first submit button; a toggle must never be it.
    const form = screen.container.querySelector('form');
    const firstSubmit = [...(form?.elements ?? [])].find((el) => el instanceof HTMLButtonElement && el.type === 'submit');
    expect(firstSubmit?.textContent).toBe('Save Changes');
  });
});

describe('the Save Changes button', () => {
  const edits: Array<{ control: string; change: () => Promise<void>; undo: () => Promise<void> }> = [
    { control: 'a text field', change: () => type(byLabel('Location'), 'York'), undo: () => type(byLabel('Location'), 'Leeds') },
    { control: 'the bio', change: () => type(byLabel<HTMLTextAreaElement>('Bio'), 'Drums'), undo: () => type(byLabel<HTMLTextAreaElement>('Bio'), 'Plays bass\nand sings') },
    { control: 'the instrument list', change: () => type(byLabel<HTMLSelectElement>('Primary Instrument'), ''), undo: () => type(byLabel<HTMLSelectElement>('Primary Instrument'), 'Bass') },
    { control: 'a toggle', change: () => click(button('Guitar')), undo: () => click(button('Guitar')) },
    // Off and on again puts it last: the order of a choice list is no change.
    { control: 'a chosen instrument', change: () => click(button('Vocals')), undo: () => click(button('Vocals')) },
    { control: 'a role', change: () => click(button('Producer')), undo: () => click(button('Producer')) },
    { control: 'the accent colour', change: () => click(radio('Amber')), undo: () => click(radio('Teal')) },
  ];

  it.each(edits)('turns on when $control changes and off when it is changed back', async ({ change, undo }) => {
    fakeServer();
    await render();
    expect(saveButton()?.disabled).toBe(true);

    await change();
    expect(saveButton()?.disabled).toBe(false);

    await undo();
    expect(saveButton()?.disabled).toBe(true);
  });

  it('stays off for spaces around an unchanged text and sends nothing', async () => {
    const server = fakeServer();
    await render();
    await type(byLabel('Location'), '  Leeds ');
    expect(saveButton()?.disabled).toBe(true);
    await pressEnterIn(byLabel('Location'));
    expect(server.patches()).toEqual([]);
  });
});

describe('saving', () => {
  it('sends null for a cleared field, re-reads the profile and reads "Saved" for a while', async () => {
    vi.useFakeTimers();
    const server = fakeServer();
    await render();

    await type(byLabel('Location'), '');
    await type(byLabel('IPN'), '   ');
    await click(button('Vocals'));
    await pressEnterIn(byLabel('Display Name'));

    expect(server.patches()).toEqual([
      expect.objectContaining({ display_name: 'Ann', location: null, ipn: null, bio: 'Plays bass\nand sings', additional_instruments: ['Keys'], roles: ['Songwriter'] }),
    ]);
    const afterPatch = server.sent.slice(server.sent.findIndex((s) => s.method === 'PATCH') + 1);
    expect(afterPatch).toEqual([expect.objectContaining({ method: 'GET', path: '/profile' })]);
    // The saved profile is the new baseline: nothing left to save.
    expect(saveButton()?.textContent).toBe('Saved');
    expect(saveButton()?.disabled).toBe(true);
    expect(byLabel('Location').value).toBe('');

    await act(async () => vi.advanceTimersByTime(2500));
    expect(saveButton()?.textContent).toBe('Save Changes');
  });

  it('reads "Saving..." while the server works', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    fakeServer(STORED, async (method) => {
      if (method === 'PATCH') await held;
      return undefined;
    });
    await render();
    await type(byLabel('Location'), 'York');
    await click(saveButton());
    expect(saveButton()?.textContent).toBe('Saving...');
    expect(saveButton()?.disabled).toBe(true);

    await act(async () => release());
    expect(saveButton()?.textContent).toBe('Saved');
  });

  it('refuses an empty display name in the form without sending it', async () => {
    const server = fakeServer();
    await render();
    await type(byLabel('Display Name'), '  ');
    await click(saveButton());

    expect(server.patches()).toEqual([]);
    expect(alerts().join()).toMatch(/display name/i);
    expect(byLabel('Display Name').getAttribute('aria-invalid')).toBe('true');

    await type(byLabel('Display Name'), 'Annie');
    expect(alerts()).toEqual([]);
  });

  const failures: Array<{ name: string; answer: () => Promise<Response>; detail: string | null }> = [
    { name: "a refusal, with the server's reason", answer: async () => new Response('bio must be text of at most 2000 characters', { status: 400 }), detail: 'bio must be text of at most 2000 characters' },
    { name: 'a server fault, without its text', answer: async () => new Response('database is locked', { status: 500 }), detail: null },
    { name: 'an unreachable server', answer: () => Promise.reject(new TypeError('Connection refused')), detail: null },
  ];

  it.each(failures)('shows "Failed to save" for 4 s after $name and keeps the edits', async ({ answer, detail }) => {
    vi.useFakeTimers();
    fakeServer(STORED, (method) => (method === 'PATCH' ? answer() : undefined));
    await render();
    await type(byLabel<HTMLTextAreaElement>('Bio'), 'A new bio');
    await click(saveButton());

    const shown = screen.container.querySelector('[role="alert"]')?.textContent ?? '';
    expect(shown).toContain('Failed to save');
    if (detail !== null) expect(shown).toContain(detail);
    else expect(shown).toBe('Failed to save');
    expect(byLabel<HTMLTextAreaElement>('Bio').value).toBe('A new bio');
    expect(saveButton()?.disabled).toBe(false);

    await act(async () => vi.advanceTimersByTime(3900));
    expect(alerts().join()).toContain('Failed to save');
    await act(async () => vi.advanceTimersByTime(200));
    expect(alerts()).toEqual([]);
  });
});

describe('the photo', () => {
  const MB = 1024 * 1024;
  const refused: Array<[what: string, file: () => File, says: RegExp]> = [
    ['an image over 5 MB', () => new File([new Uint8Array(5 * MB + 1)], 'big.png', { type: 'image/png' }), /5 MB/],
    ['a file that is not a JPEG, PNG or WebP image', () => new File(['GIF89a'], 'a.gif', { type: 'image/gif' }), /JPEG, PNG or WebP/],
  ];

  it.each(refused)('refuses %s before uploading anything', async (_what, file, says) => {
    const server = fakeServer();
    await render();
    const before = server.sent.length;

    await chooseFile(file());

    expect(alerts().join()).toMatch(says);
    expect(server.sent.length).toBe(before);
    expect(button('Upload Photo').disabled).toBe(false);
  });

  it('uploads an image at the limit and shows the new photo', async () => {
    let uploaded: Blob | null = null;
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    fakeServer(STORED, async (method, path, body) => {
      if (path === '/profile/photo-upload-url') return Response.json({ upload_url: 'http://127.0.0.1:47800/storage/photos/u-ann/abc?sig=1', photo_key: 'photos/u-ann/abc' });
      if (method === 'PUT') {
        uploaded = body as Blob;
        await held;
        return new Response('', { status: 200 });
      }
      if (method === 'GET' && uploaded !== null) return Response.json({ ...STORED, photo_url: 'http://127.0.0.1:47800/storage/photos/u-ann/abc?sig=2' });
      return undefined;
    });
    await render();
    const file = new File([new Uint8Array(5 * MB)], 'me.jpg', { type: 'image/jpeg' });

    await chooseFile(file);
    expect(button('Uploading...').disabled).toBe(true);
    await act(async () => release());

    expect(uploaded).toBe(file);
    expect(screen.container.querySelector('img')?.getAttribute('src')).toBe('http://127.0.0.1:47800/storage/photos/u-ann/abc?sig=2');
    expect(button('Upload Photo').disabled).toBe(false);
    // A new photo is not a form change.
    expect(saveButton()?.disabled).toBe(true);
  });

  it('shows "Failed to upload photo" for 4 s when the upload fails', async () => {
    vi.useFakeTimers();
    fakeServer(STORED, (_method, path) => (path === '/profile/photo-upload-url' ? new Response('', { status: 503 }) : undefined));
    await render();

    await chooseFile(new File(['\x89PNG'], 'me.png', { type: 'image/png' }));
    expect(alerts()).toEqual(['Failed to upload photo']);

    await act(async () => vi.advanceTimersByTime(4000));
    expect(alerts()).toEqual([]);
  });
});
