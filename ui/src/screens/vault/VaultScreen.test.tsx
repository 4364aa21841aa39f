import { act } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, VaultTake } from '../../api/types';
import { useAuthStore } from '../../auth/store';
import { getApiBase } from '../../lib/apiBase';
import { settle as settleTurns, useScreen } from '../../test/dom';
import { installFakeNative, sentCommands } from '../../test/fakeNative';
import { project } from '../../test/fixtures';
import { transferProgress } from '../../transfers';
import { VaultScreen } from './VaultScreen';

const PROJECT: Project = project('p1', { name: 'Night Songs', owner_id: 'u-owner' });

function take(id: string, minute: number, track: string, session = 'S1', extra: Partial<VaultTake> = {}): VaultTake {
  return {
    id,
    track_id: `tr-${track}`,
    track_name: track,
    session_id: session,
    recorded_at: `2026-03-01T10:${String(minute).padStart(2, '0')}:00Z`,
    duration_ms: 65_000,
    sample_rate: 48000,
    start_frame: 0,
    comp_pass: 1,
    has_flac: false,
    notes: '',
    user_id: 'u-owner',
    user_name: 'Ann',
    ...extra,
  };
}

interface Server {
  takes: VaultTake[];
  project?: () => Response;
  notes?: () => Response;
}

function stubServer(server: Server) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = String(input).slice(getApiBase().length);
    const method = init?.method ?? 'GET';
    if (method === 'GET' && path === '/projects/p1') return server.project?.() ?? Response.json(PROJECT);
    if (method === 'GET' && path === '/projects/p1/vault') return Response.json(server.takes);
    if (method === 'GET' && path === '/projects/p1/members') return Response.json([]);
    if (method === 'PATCH' && path.endsWith('/notes')) return server.notes?.() ?? new Response(null, { status: 204 });
    const url = /^\/takes\/([^/]+)\/download-url\?format=opus$/.exec(path);
    if (method === 'GET' && url !== null) return Response.json({ download_url: `https://files.example.org/${url[1]}.opus` });
    return new Response('unexpected', { status: 500 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

type Answer = unknown | Promise<unknown>;

/** The native side: list_local_take_ids and get_app_settings answer at once; `commands` answer the rest. */
function stubNative(localIds: string[], commands: Record<string, (args: Record<string, unknown>) => Answer> = {}) {
  return installFakeNative(async (message) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    try {
      const answer =
        cmd === 'list_local_take_ids' ? localIds : cmd === 'get_app_settings' ? { project_root: '/music' } : await commands[cmd]?.(args);
      return JSON.stringify({ ok: answer ?? null });
    } catch (err) {
      return JSON.stringify({ error: String(err) });
    }
  });
}

beforeEach(() => {
  localStorage.setItem('auth_token', 'tok-1');
  useAuthStore.setState({ user: { id: 'u-owner', email: 'ann@example.org' }, isAuthenticated: true, isLoading: false, error: null });
  transferProgress.setState({ byTake: {} });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  localStorage.clear();
});

// After the hooks above, so the screen is made last and removed first.
const screen = useScreen();

/** Lets every pending answer (fetch, bridge) arrive. */
const settle = () => settleTurns(8);

async function renderVault() {
  await screen.render(
    <MemoryRouter initialEntries={['/projects/p1/vault']}>
      <Routes>
        <Route path="/projects/:id/vault" element={<VaultScreen />} />
      </Routes>
    </MemoryRouter>,
  );
  await settle();
}

const buttons = (scope: ParentNode = screen.container) => [...scope.querySelectorAll('button')];
const button = (text: string, scope: ParentNode = screen.container) => buttons(scope).find((b) => b.textContent === text) ?? null;

/** The row of the take with this file name. */
function row(fileName: string): HTMLElement {
  const found = [...screen.container.querySelectorAll('li')].find((li) => li.textContent?.includes(fileName));
  if (found === undefined) throw new Error(`no row for ${fileName}`);
  return found;
}

const session = (n: string): HTMLElement => {
  const found = screen.container.querySelector<HTMLElement>(`section[aria-label="Session ${n}"]`);
  if (found === null) throw new Error(`no session ${n}`);
  return found;
};

async function click(el: HTMLElement | null) {
  if (el === null) throw new Error('nothing to click');
  await act(async () => el.click());
  await settle();
}

const exportCalls = (postMessage: ReturnType<typeof installFakeNative>) =>
  sentCommands(postMessage).filter((c) => c.cmd === 'export_take').map((c) => c.args as Record<string, unknown>);

describe('downloading one take', () => {
  const users: Array<{ who: string; userId: string; useFlac: boolean }> = [
    { who: 'the owner', userId: 'u-owner', useFlac: true },
    { who: 'a collaborator without FLAC rights', userId: 'u-other', useFlac: false },
  ];

  it.each(users)('as $who: exports with the take’s placement, shows progress, then Downloaded', async ({ userId, useFlac }) => {
    useAuthStore.setState({ user: { id: userId, email: 'x@example.org' } });
    const bass = take('t1', 0, 'Bass', 'S1', { start_frame: 96_000, comp_pass: 2, has_flac: true, sample_rate: 44100 });
    stubServer({ takes: [bass] });
    let finish: (path: string) => void = () => {};
    const native = stubNative([], { export_take: () => new Promise((resolve) => (finish = resolve)) });
    await renderVault();

    // 96 000 frames at 44.1 kHz and 120 BPM fall in bar 2, beat 1.
    const name = 'Night-Songs_Bass_01_B2.1_T2';
    await click(button('Download', row(name)));

    expect(exportCalls(native)).toEqual([
      {
        projectId: 'p1',
        takeId: 't1',
        trackName: 'Bass',
        trackNumber: 1,
        projectName: 'Night Songs',
        bpm: 120,
        beatsPerBar: 4,
        sampleRate: 44100,
        startFrame: 96_000,
        compPass: 2,
        apiUrl: getApiBase(),
        authToken: 'tok-1',
        useFlac,
      },
    ]);
    expect(button('...', row(name))?.disabled).toBe(true);

    await act(async () =>
      window.__vorlaneEvents?.([['upload-progress', { take_id: 't1', status: 'exporting', bytes_received: 1024 * 1024, bytes_total: 4 * 1024 * 1024 }]]),
    );
    expect(row(name).textContent).toContain('Exporting 1.0 MB of 4.0 MB (25%)');

    await act(async () => finish('/music/Night Songs/Bass/x.wav'));
    await settle();
    expect(row(name).textContent).toContain('Downloaded');
    expect(buttons(row(name)).map((b) => b.textContent)).not.toContain('Download');
  });

  it('shows why an export failed and offers it again', async () => {
    stubServer({ takes: [take('t1', 0, 'Bass')] });
    stubNative([], { export_take: () => Promise.reject('Disk full') });
    await renderVault();

    await click(button('Download', row('Night-Songs_Bass_01_B1.1_T1')));

    expect(row('Night-Songs_Bass_01_B1.1_T1').querySelector('[role="alert"]')?.textContent).toBe('Disk full');
    expect(button('Download', row('Night-Songs_Bass_01_B1.1_T1'))?.disabled).toBe(false);
  });
});

describe('Download All', () => {
  // Session 01 shows Bass [b1 b2 b3] then Guitar [g1]; b1 is here already. Session 02 is another one.
  const takes = [
    take('g1', 2, 'Guitar'),
    take('b3', 7, 'Bass', 'S1', { comp_pass: 3 }),
    take('b1', 0, 'Bass'),
    take('b2', 5, 'Bass', 'S1', { comp_pass: 2 }),
    take('s2', 0, 'Keys', 'S2', { recorded_at: '2026-03-02T09:00:00Z' }),
  ];
  const names: Record<string, string> = {
    b1: 'Night-Songs_Bass_01_B1.1_T1',
    b2: 'Night-Songs_Bass_01_B1.1_T2',
    b3: 'Night-Songs_Bass_01_B1.1_T3',
    g1: 'Night-Songs_Guitar_01_B1.1_T1',
  };

  const runs: Array<{ name: string; failOn: string | null; exported: string[]; here: string[] }> = [
    { name: 'downloads only the missing takes of its session, in order', failOn: null, exported: ['b2', 'b3', 'g1'], here: ['b1', 'b2', 'b3', 'g1'] },
    { name: 'stops at a failure and keeps what was done', failOn: 'b3', exported: ['b2', 'b3'], here: ['b1', 'b2'] },
  ];

  it.each(runs)('$name', async ({ failOn, exported, here }) => {
    stubServer({ takes });
    let inFlight = 0;
    let mostAtOnce = 0;
    const native = stubNative(['b1'], {
      export_take: async (args) => {
        inFlight += 1;
        mostAtOnce = Math.max(mostAtOnce, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 0));
        inFlight -= 1;
        if (args['takeId'] === failOn) throw 'Server unreachable';
        return '/music/x.wav';
      },
    });
    await renderVault();
    expect(session('01').textContent).toContain('4 takes');

    await click(button('Download All', session('01')));
    await settle();

    expect(exportCalls(native).map((a) => a['takeId'])).toEqual(exported);
    expect(mostAtOnce).toBe(1);
    const downloaded = Object.keys(names).filter((id) => row(names[id] ?? '').textContent?.includes('Downloaded'));
    expect(downloaded).toEqual(here);
    expect(session('02').textContent).not.toContain('Downloaded');
    const alert = session('01').querySelector(':scope > [role="alert"]');
    if (failOn === null) {
      expect(alert).toBeNull();
      expect(button('Download All', session('01'))).toBeNull();
    } else {
      expect(alert?.textContent).toBe(`Could not download ${names[failOn]}: Server unreachable`);
      expect(button('Download All', session('01'))?.disabled).toBe(false);
    }
  });

  it('reads "Downloading..." while it runs', async () => {
    stubServer({ takes: [take('b1', 0, 'Bass')] });
    let finish: () => void = () => {};
    stubNative([], { export_take: () => new Promise<void>((resolve) => (finish = resolve)) });
    await renderVault();

    await click(button('Download All', session('01')));
    expect(button('Downloading...', session('01'))?.disabled).toBe(true);

    await act(async () => finish());
    await settle();
    expect(button('Download All', session('01'))).toBeNull();
  });
});

describe('take notes', () => {
  async function type(input: HTMLInputElement, value: string) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
    await act(async () => {
      input.focus();
      setter?.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  async function leave(input: HTMLInputElement) {
    await act(async () => {
      input.focus();
      input.blur();
    });
    await settle();
  }
  const notesField = () => screen.container.querySelector<HTMLInputElement>('input[aria-label="Notes for Night-Songs_Bass_01_B1.1_T1"]');
  const patches = (fetchMock: ReturnType<typeof stubServer>) =>
    fetchMock.mock.calls.filter(([, init]) => init?.method === 'PATCH').map(([url, init]) => [String(url).slice(getApiBase().length), JSON.parse(String(init?.body))]);

  it('are saved on leaving the field, only when changed', async () => {
    const fetchMock = stubServer({ takes: [take('b1', 0, 'Bass', 'S1', { notes: 'keep' })] });
    await renderVault();
    const field = notesField();
    if (field === null) throw new Error('no notes field');
    expect(field.placeholder).toBe('Add notes...');

    await leave(field);
    await type(field, 'keep');
    await leave(field);
    expect(patches(fetchMock)).toEqual([]);

    await type(field, 'Try it slower');
    await leave(field);
    await leave(field);
    expect(patches(fetchMock)).toEqual([['/takes/b1/notes', { notes: 'Try it slower' }]]);
    expect(row('Night-Songs_Bass_01_B1.1_T1').textContent).toContain('Saved');
  });

  it('keep the typed text when saving fails', async () => {
    stubServer({ takes: [take('b1', 0, 'Bass')], notes: () => new Response('nope', { status: 500 }) });
    await renderVault();
    const field = notesField();
    if (field === null) throw new Error('no notes field');

    await type(field, 'Bridge needs work');
    await leave(field);

    expect(field.value).toBe('Bridge needs work');
    expect(row('Night-Songs_Bass_01_B1.1_T1').textContent).toContain('Failed to save notes');
  });
});

describe('the vault page', () => {
  it('outside the window lists and previews takes but offers no downloads', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    stubServer({ takes: [take('b1', 0, 'Bass'), take('b2', 5, 'Bass')] });
    await renderVault();

    expect(screen.container.querySelector('h1')?.textContent).toBe('Night Songs — Vault');
    expect(buttons().map((b) => b.textContent)).not.toEqual(expect.arrayContaining(['Download']));
    expect(button('Download All')).toBeNull();
    expect(button('Open Folder')).toBeNull();

    const first = () => screen.container.querySelector<HTMLButtonElement>('button[aria-label$="_B1.1_T1"]');
    expect(first()?.getAttribute('aria-label')).toBe('Play Night-Songs_Bass_01_B1.1_T1');
    await click(first());
    expect(play).toHaveBeenCalledTimes(1);
    expect((play.mock.contexts[0] as HTMLAudioElement).src).toBe('https://files.example.org/b1.opus');
    expect(first()?.getAttribute('aria-label')).toBe('Pause Night-Songs_Bass_01_B1.1_T1');

    await click(first());
    expect(first()?.getAttribute('aria-label')).toBe('Play Night-Songs_Bass_01_B1.1_T1');
    expect(play).toHaveBeenCalledTimes(1);

    const toggle = session('01').querySelector<HTMLButtonElement>('button[aria-expanded]');
    await click(toggle);
    expect(toggle?.getAttribute('aria-expanded')).toBe('false');
    expect(first()?.closest('[hidden]')).not.toBeNull();
  });

  it('opens the recording folder of the project', async () => {
    stubServer({ takes: [] });
    const native = stubNative([], { get_recording_dir: () => '/music/Night Songs', reveal_in_file_browser: () => null });
    await renderVault();

    expect(screen.container.textContent).toContain('No takes found');
    await click(button('Open Folder'));

    expect(sentCommands(native).filter((c) => c.cmd === 'get_recording_dir' || c.cmd === 'reveal_in_file_browser')).toEqual([
      { cmd: 'get_recording_dir', args: { projectId: 'p1' } },
      { cmd: 'reveal_in_file_browser', args: { path: '/music/Night Songs' } },
    ]);
  });

  it('says so when the project cannot be loaded, with a way back', async () => {
    stubServer({ takes: [], project: () => new Response('Project not found', { status: 404 }) });
    await renderVault();

    expect(screen.container.querySelector('[role="alert"]')?.textContent).toContain('Project not found');
    expect(screen.container.querySelector('a[href="/projects"]')?.textContent).toBe('Back to Projects');
  });
});
