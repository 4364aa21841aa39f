import { Route } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetLastSeen } from '../../api/lastSeen';
import type { Project } from '../../api/types';
import { installFakeNative, sentCommands } from '../../test/fakeNative';
import { fakeServer, refuse, type Routes, writes } from '../../test/fakeServer';
import {
  alerts,
  all,
  button,
  click,
  dialog,
  eventually,
  field,
  landed,
  link,
  mount,
  pressEnterIn,
  pressKey,
  renderAt,
  settle,
  signInAs,
  readable,
  text,
  type,
  unmount,
} from '../../test/screens';
import { activity, member, minutesAgo, project } from '../../test/fixtures';
import { DashboardScreen } from './DashboardScreen';

const screen = (
  <>
    <Route path="/" element={<DashboardScreen />} />
    <Route path="/projects" element={<DashboardScreen />} />
  </>
);

/** A server holding `projects`, each with no members and no activity unless `extra` says otherwise. */
function serverWith(projects: Project[], extra: Routes = {}): Routes {
  const routes: Routes = { 'GET /projects': projects };
  for (const p of projects) {
    routes[`GET /projects/${p.id}/members`] = [];
    routes[`GET /projects/${p.id}/activity?limit=5`] = [];
  }
  return { ...routes, ...extra };
}

const card = (name: string): HTMLAnchorElement => link(name);

beforeEach(() => {
  mount();
  signInAs('u-ann');
});

afterEach(unmount);

describe('project cards', () => {
  it('show role, tempo, metre and rate, and open the project', async () => {
    fakeServer(
      serverWith([
        project('p1', { name: 'Demo', owner_id: 'u-ann', bpm: 96, time_sig: '6/8', sample_rate: 44100 }),
        project('p2', { name: 'Covers', owner_id: 'u-bob' }),
      ]),
    );
    await renderAt('/projects', screen);

    expect(card('Demo').textContent).toContain('Owner');
    expect(card('Demo').textContent).toContain('96 BPM | 6/8 | 44.1 kHz');
    expect(card('Covers').textContent).toContain('Collaborator');
    expect(card('Covers').textContent).not.toContain('Owner');

    await click(card('Covers'));
    expect(landed()).toBe('/projects/p2');
  });

  it.each([
    [3, 3, null],
    [4, 4, null],
    [7, 4, '+3'],
  ])('with %i members show %i avatars and %j', async (count, avatars, more) => {
    const people = Array.from({ length: count }, (_, n) => member(`u-${n}`, `Player ${n}`));
    fakeServer(serverWith([project('p1', { name: 'Demo' })], { 'GET /projects/p1/members': people }));
    await renderAt('/', screen);

    const row = card('Demo').querySelector('[data-testid="card-members"]');
    expect(row?.querySelectorAll('[role="img"], img')).toHaveLength(avatars);
    expect(row?.textContent?.match(/\+\d+/)?.[0] ?? null).toBe(more);
  });

  it('show their newest activity item', async () => {
    fakeServer(
      serverWith([project('p1', { name: 'Demo' })], {
        'GET /projects/p1/activity?limit=5': [
          activity('member_joined', minutesAgo(90), { user_name: 'Bob' }),
          activity('take_recorded', minutesAgo(5), { user_name: 'Cleo', payload: { track_name: 'Keys' } }),
        ],
      }),
    );
    await renderAt('/', screen);

    expect(card('Demo').querySelector('[data-testid="card-latest"]')?.textContent).toBe('Cleo recorded a take on Keys · 5m ago');
  });

  it('still show when members or activity fail to load, and log which project failed', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeServer(
      serverWith([project('p1', { name: 'Demo' }), project('p2', { name: 'Covers' })], {
        'GET /projects/p1/members': refuse(500, 'db down'),
        'GET /projects/p2/activity?limit=5': refuse(403, 'nope'),
      }),
    );
    await renderAt('/', screen);

    expect(all('a[aria-label]').map((a) => a.getAttribute('aria-label'))).toEqual(['Demo', 'Covers']);
    expect(errors.mock.calls.map(([message, err]) => [message, (err as Error).message])).toEqual(
      expect.arrayContaining([
        ['Failed to load members for Demo:', 'db down'],
        ['Failed to load activity for Covers:', 'nope'],
      ]),
    );
  });
});

describe('the overview beside the cards', () => {
  it('lists the five newest items over all projects, naming their project', async () => {
    fakeServer(
      serverWith([project('p1', { name: 'Demo' }), project('p2', { name: 'Covers' })], {
        'GET /projects/p1/activity?limit=5': [
          activity('message', minutesAgo(1), { user_name: 'Bob', payload: { text: 'nice' } }),
          activity('session_started', minutesAgo(30)),
          activity('session_ended', minutesAgo(240)),
        ],
        'GET /projects/p2/activity?limit=5': [
          activity('member_joined', minutesAgo(2), { user_name: 'Cleo' }),
          activity('take_recorded', minutesAgo(60 * 24 * 3)),
          activity('member_removed', minutesAgo(120), { user_name: 'Dan' }),
        ],
      }),
    );
    await renderAt('/', screen);

    const section = all('section').find((s) => s.querySelector('h2')?.textContent === 'Recent Activity');
    expect([...(section?.querySelectorAll('li') ?? [])].map(readable)).toEqual([
      'Bob nice1m ago · Demo',
      'Cleo joined the project2m ago · Covers',
      'Ann started a session30m ago · Demo',
      'Dan was removed2h ago · Covers',
      'Ann ended a session4h ago · Demo',
    ]);
  });

  it('lists each collaborator once, at most eight', async () => {
    const band = Array.from({ length: 6 }, (_, n) => member(`u-${n}`, `Player ${n}`));
    fakeServer(
      serverWith([project('p1'), project('p2')], {
        'GET /projects/p1/members': [member('u-ann', 'Ann', { role: 'owner' }), ...band.slice(0, 4)],
        'GET /projects/p2/members': [...band.slice(2), member('u-x', 'Xia'), member('u-y', 'Yuri')],
      }),
    );
    await renderAt('/', screen);

    const section = all('section').find((s) => s.querySelector('h2')?.textContent === 'Collaborators');
    const names = [...(section?.querySelectorAll('li') ?? [])].map(readable);
    expect(names).toEqual(['Ann', 'Player 0', 'Player 1', 'Player 2', 'Player 3', 'Player 4', 'Player 5', 'Xia']);
  });
});

describe('loading and the empty state', () => {
  it('says it is loading, then offers to create or join when there is nothing', async () => {
    let answer: (projects: Project[]) => void = () => {};
    fakeServer({ 'GET /projects': () => new Promise<Project[]>((resolve) => (answer = resolve)) });
    await renderAt('/', screen);
    expect(text()).toContain('Loading projects...');
    expect(text()).not.toContain('Get Started');

    answer([]);
    await settle();

    expect(text()).not.toContain('Loading projects...');
    expect(text()).toContain('Get Started');
    await click(button('+ Create New Project'));
    expect(dialog()?.textContent).toContain('New Project');
    await click(button('Cancel'));
    await click(button('Join with Invite Code'));
    expect(dialog()?.textContent).toContain('Join a Project');
  });

  it('shows why the projects could not be loaded and tries again', async () => {
    let fail = true;
    fakeServer(serverWith([project('p1', { name: 'Demo' })], {
      'GET /projects': () => (fail ? refuse(500, 'Server exploded') : [project('p1', { name: 'Demo' })]),
    }));
    await renderAt('/', screen);
    expect(alerts()).toEqual(['Server exploded']);

    fail = false;
    await click(button('Try again'));
    expect(alerts()).toEqual([]);
    expect(card('Demo')).toBeTruthy();
  });
});

describe('without the server', () => {
  it('shows the projects as last seen, saying so, and the live list once the server answers', async () => {
    fakeServer(serverWith([project('p1', { name: 'Demo' })]));
    await renderAt('/', screen);
    expect(card('Demo')).toBeTruthy();
    unmount();

    mount();
    signInAs('u-ann');
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await renderAt('/', screen);
    expect(card('Demo')).toBeTruthy();
    expect(readable(document.body)).toContain('The server cannot be reached');
    expect(alerts()).toEqual([]);

    fakeServer(serverWith([project('p1', { name: 'Demo' }), project('p2', { name: 'New Song' })]));
    await click(button('Try again'));
    expect(card('New Song')).toBeTruthy();
    expect(readable(document.body)).not.toContain('The server cannot be reached');
  });

  it('without an earlier list, says the server could not be reached', async () => {
    forgetLastSeen();
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await renderAt('/', screen);
    expect(alerts()).toEqual([expect.stringContaining('Could not reach the server')]);
  });
});

describe('the New Project dialog', () => {
  const created = project('p-new', { name: 'Night Drive', bpm: 92, time_sig: '7/8', sample_rate: 96000 });

  async function openAndFill() {
    await renderAt('/', screen);
    await click(button('+ New Project'));
    await type(field('Project Name'), '  Night Drive ');
    await type(field<HTMLSelectElement>('Sample Rate'), '96000');
    await type(field('BPM'), '92');
    await type(field('Beats per bar'), '7');
    await type(field<HTMLSelectElement>('Beat unit'), '8');
  }

  it('starts at 48 kHz, 120 BPM in 4/4', async () => {
    fakeServer(serverWith([project('p1')]));
    await renderAt('/', screen);
    await click(button('+ New Project'));

    expect(document.activeElement).toBe(field('Project Name'));
    expect(field('Project Name').placeholder).toBe('My Project');
    expect(field<HTMLSelectElement>('Sample Rate').value).toBe('48000');
    expect([...field<HTMLSelectElement>('Sample Rate').options].map((o) => o.value)).toEqual(['44100', '48000', '88200', '96000']);
    expect([field('BPM').value, field('Beats per bar').value, field<HTMLSelectElement>('Beat unit').value]).toEqual(['120', '4', '4']);
    expect([...field<HTMLSelectElement>('Beat unit').options].map((o) => o.value)).toEqual(['2', '4', '8', '16']);
  });

  it('creates the project on Enter, records it locally and opens it', async () => {
    const sent = fakeServer(serverWith([project('p1')], { 'POST /projects': created }));
    const native = installFakeNative();
    await openAndFill();

    await pressEnterIn(field('BPM'));
    await eventually(() => expect(landed()).toBe('/projects/p-new'));

    expect(writes(sent)).toEqual([
      { method: 'POST', path: '/projects', body: { name: 'Night Drive', sample_rate: 96000, bpm: 92, time_sig: '7/8' } },
    ]);
    expect(sentCommands(native)).toEqual([
      {
        cmd: 'set_manifest_project_info',
        args: { projectId: 'p-new', projectName: 'Night Drive', bpm: 92, timeSig: '7/8', sampleRate: 96000 },
      },
    ]);
    expect(dialog()).toBeNull();
    expect(landed()).toBe('/projects/p-new');
  });

  it('opens the project even when the local record fails, logging why', async () => {
    fakeServer(serverWith([project('p1')], { 'POST /projects': created }));
    installFakeNative(async () => '{"error":"disk full"}');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openAndFill();

    await click(button('Create Project'));

    await eventually(() => expect(landed()).toBe('/projects/p-new'));
    expect(errors).toHaveBeenCalledWith(expect.any(String), 'disk full');
  });

  it('reads "Creating..." while the server answers, then shows its refusal', async () => {
    let answer: (r: Response) => void = () => {};
    fakeServer(serverWith([project('p1')], { 'POST /projects': () => new Promise<Response>((resolve) => (answer = resolve)) }));
    await openAndFill();

    await click(button('Create Project'));
    expect(button('Creating...').disabled).toBe(true);

    answer(refuse(400, 'name must be text of 1 to 200 characters'));
    await settle();

    expect(alerts()).toEqual(['name must be text of 1 to 200 characters']);
    expect(button('Create Project').disabled).toBe(false);
    expect(landed()).toBeNull();
  });

  it('falls back to a general message when the refusal has no text', async () => {
    fakeServer(serverWith([project('p1')], { 'POST /projects': refuse(500) }));
    await openAndFill();
    await click(button('Create Project'));
    expect(alerts()).toEqual(['Failed to create project']);
  });

  const invalid: Array<[what: string, fieldName: string, value: string, shown: RegExp]> = [
    ['an empty name', 'Project Name', '   ', /project name/i],
    ['a tempo below 20', 'BPM', '19', /BPM/],
    ['a tempo above 999', 'BPM', '1000', /BPM/],
    ['a fractional tempo', 'BPM', '120.5', /BPM/],
    ['no tempo', 'BPM', '', /BPM/],
    ['no beats per bar', 'Beats per bar', '0', /beats per bar/i],
    ['more than 32 beats per bar', 'Beats per bar', '33', /beats per bar/i],
  ];

  it.each(invalid)('refuses %s without asking the server', async (_what, fieldName, value, shown) => {
    const sent = fakeServer(serverWith([project('p1')], { 'POST /projects': created }));
    await openAndFill();
    await type(field(fieldName), value);

    await click(button('Create Project'));

    expect(alerts()).toHaveLength(1);
    expect(alerts()[0]).toMatch(shown);
    expect(writes(sent)).toEqual([]);
    expect(dialog()).not.toBeNull();
  });

  it('accepts the tempo limits', async () => {
    const sent = fakeServer(serverWith([project('p1')], { 'POST /projects': created }));
    await openAndFill();
    await type(field('BPM'), '999');
    await click(button('Create Project'));
    expect(writes(sent)[0]?.body).toMatchObject({ bpm: 999 });
  });
});

describe('the Join dialog', () => {
  async function open(routes: Routes) {
    const sent = fakeServer(serverWith([project('p1', { name: 'Demo' })], routes));
    await renderAt('/', screen);
    await click(button('Join Project'));
    return sent;
  }

  it.each([
    ['a3x9k2', 'A3X9K2'],
    ['http://studio.lan/join/a3x9k2', 'http://studio.lan/join/a3x9k2'],
    ['https://studio.lan/invites/AbCdEfGh', 'https://studio.lan/invites/AbCdEfGh'],
  ])('shows %j as %j', async (typed, shown) => {
    await open({});
    const input = field('Invite Code or Link');
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe('e.g. A3X9K2');
    await type(input, typed);
    expect(input.value).toBe(shown);
  });

  it('joins with Enter, closes and shows the new project', async () => {
    let joined = false;
    const sent = await open({
      'POST /invites/A3X9K2/accept': () => {
        joined = true;
        return { project_id: 'p9' };
      },
      'GET /projects': () => [project('p1', { name: 'Demo' }), ...(joined ? [project('p9', { name: 'Joined' })] : [])],
      'GET /projects/p9/members': [],
      'GET /projects/p9/activity?limit=5': [],
    });
    await type(field('Invite Code or Link'), 'a3x9k2');

    await pressEnterIn(field('Invite Code or Link'));

    expect(writes(sent)).toEqual([{ method: 'POST', path: '/invites/A3X9K2/accept', body: undefined }]);
    expect(dialog()).toBeNull();
    expect(card('Joined')).toBeTruthy();
  });

  it('accepts the code inside a pasted link', async () => {
    const sent = await open({ 'POST /invites/K7M2P9/accept': { project_id: 'p1' } });
    await type(field('Invite Code or Link'), 'http://studio.lan/join/k7m2p9');
    await click(button('Join Project'));
    expect(writes(sent).map((r) => r.path)).toEqual(['/invites/K7M2P9/accept']);
  });

  it.each([
    ['nothing', '  ', 'Please enter an invite code or paste a link'],
    ['text that is no code', 'see you at 5', /invite code/i],
  ])('refuses %s without asking the server', async (_what, typed, shown) => {
    const sent = await open({});
    await type(field('Invite Code or Link'), typed);
    await click(button('Join Project'));
    expect(alerts()[0]).toMatch(shown);
    expect(writes(sent)).toEqual([]);
  });

  it.each([
    [refuse(410, 'This invite has expired'), 'This invite has expired'],
    [refuse(500), 'Failed to join project'],
  ])('shows a refusal and stays open (%#)', async (answer, shown) => {
    await open({ 'POST /invites/A3X9K2/accept': answer });
    await type(field('Invite Code or Link'), 'A3X9K2');
    await click(button('Join Project'));
    expect(alerts()).toEqual([shown]);
    expect(dialog()).not.toBeNull();
    expect(button('Join Project').disabled).toBe(false);
  });

  it('reads "Joining..." while the server answers', async () => {
    await open({ 'POST /invites/A3X9K2/accept': () => new Promise(() => {}) });
    await type(field('Invite Code or Link'), 'A3X9K2');
    await click(button('Join Project'));
    expect(button('Joining...').disabled).toBe(true);
  });

  it('closes with Escape', async () => {
    await open({});
    await pressKey(field('Invite Code or Link'), 'Escape');
    expect(dialog()).toBeNull();
  });
});
