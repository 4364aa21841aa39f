import { act } from 'react';
import { Route } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../../api/types';
import { getApiBase } from '../../lib/apiBase';
import { fakeServer, refuse, type Routes, writes } from '../../test/fakeServer';
import {
  alerts,
  all,
  button,
  click,
  dialog,
  field,
  hasButton,
  landed,
  link,
  mount,
  pressEnterIn,
  pressKey,
  readable,
  renderAt,
  settle,
  signInAs,
  text,
  type,
  unmount,
} from '../../test/screens';
import { activity, member, minutesAgo, project, take } from '../../test/fixtures';
import { ProjectScreen } from './ProjectScreen';

const screen = <Route path="/projects/:id" element={<ProjectScreen />} />;

const DEMO = project('p1', {
  name: 'Demo',
  description: 'Second album sketches',
  bpm: 96,
  time_sig: '6/8',
  sample_rate: 44100,
  key_signature: 'A minor',
  owner_id: 'u-ann',
});

const ANN = member('u-ann', 'Ann', { role: 'owner', primary_instrument: 'Vocals' });
const BOB = member('u-bob', 'Bob', { primary_instrument: 'Bass' });

function serverFor(p: Project, extra: Routes = {}): Routes {
  return {
    [`GET /projects/${p.id}`]: p,
    [`GET /projects/${p.id}/members`]: [ANN, BOB],
    [`GET /projects/${p.id}/activity?limit=30`]: [],
    [`GET /projects/${p.id}/vault/recent?limit=5`]: [],
    ...extra,
  };
}

const section = (title: string): HTMLElement => {
  const found = all('section').find((s) => s.querySelector('h2')?.textContent === title);
  if (found === undefined) throw new Error(`no section "${title}"`);
  return found;
};

const rows = (title: string): string[] => [...section(title).querySelectorAll('li')].map((li) => readable(li).trim());

beforeEach(() => {
  mount();
  signInAs('u-ann');
});

afterEach(() => {
  unmount();
  vi.useRealTimers();
});

describe('the header', () => {
  it('shows the project and leads to its session, its vault and back to the projects', async () => {
    fakeServer(serverFor(DEMO));
    await renderAt('/projects/p1', screen);

    expect(document.querySelector('h1')?.textContent).toBe('Demo');
    expect(text()).toContain('Second album sketches');
    expect(document.querySelector('[data-testid="project-facts"]')?.textContent).toBe('96 BPM • 6/8 • 44.1 kHz • Key: A minor');
    expect(link('Projects').getAttribute('href')).toBe('/projects');
    expect(link('Open Session').getAttribute('href')).toBe('/projects/p1/session');
    const vault = all<HTMLAnchorElement>('a').find((a) => a.textContent?.includes('Browse all stems, takes, and downloads'));
    expect(vault?.getAttribute('href')).toBe('/projects/p1/vault');
  });

  it('leaves out the key when there is none', async () => {
    fakeServer(serverFor({ ...DEMO, key_signature: null }));
    await renderAt('/projects/p1', screen);
    expect(document.querySelector('[data-testid="project-facts"]')?.textContent).toBe('96 BPM • 6/8 • 44.1 kHz');
  });

  it.each([
    ['the owner', 'u-ann', true],
    ['a collaborator', 'u-bob', false],
  ])('offers Project Settings to %s: %s', async (_who, userId, offered) => {
    signInAs(userId);
    fakeServer(serverFor(DEMO));
    await renderAt('/projects/p1', screen);
    expect(hasButton('Project Settings')).toBe(offered);
  });
});

describe('a project that cannot be loaded', () => {
  it.each([
    [refuse(404, 'Project not found'), 'This project could not be found.'],
    [refuse(403, 'Forbidden'), 'This project could not be found.'],
    [refuse(500, 'database is locked'), 'database is locked'],
  ])('says so and leads back to the projects (%#)', async (answer, shown) => {
    fakeServer(serverFor(DEMO, { 'GET /projects/p1': answer }));
    await renderAt('/projects/p1', screen);

    expect(alerts()).toEqual([shown]);
    expect(link('Back to Projects').getAttribute('href')).toBe('/projects');
    expect(document.querySelector('h1')).toBeNull();
  });
});

describe('Project Settings', () => {
  async function openSettings(extra: Routes = {}) {
    const sent = fakeServer(serverFor(DEMO, extra));
    await renderAt('/projects/p1', screen);
    await click(button('Project Settings'));
    return sent;
  }

  it('saves the fields, clearing emptied ones, and shows the result', async () => {
    const sent = await openSettings({
      'PATCH /projects/p1': ({ body }) => ({ ...DEMO, ...(body as Partial<Project>) }),
    });
    expect(field('Project Name').value).toBe('Demo');
    expect(field('Key').value).toBe('A minor');

    await type(field('Project Name'), ' Demo II ');
    await type(field<HTMLTextAreaElement>('Description'), '  ');
    await type(field('Genre'), 'Dream pop');
    await type(field('Key'), '');
    await click(field('Collaborators may download FLAC masters'));
    await pressEnterIn(field('Genre'));

    expect(writes(sent)).toEqual([
      {
        method: 'PATCH',
        path: '/projects/p1',
        body: { name: 'Demo II', description: null, genre: 'Dream pop', key_signature: null, allow_collaborator_flac: true },
      },
    ]);
    expect(dialog()).toBeNull();
    expect(document.querySelector('h1')?.textContent).toBe('Demo II');
    expect(text()).not.toContain('Second album sketches');
    expect(document.querySelector('[data-testid="project-facts"]')?.textContent).toBe('96 BPM • 6/8 • 44.1 kHz');
  });

  it('needs a name', async () => {
    const sent = await openSettings();
    await type(field('Project Name'), '   ');
    await click(button('Save'));
    expect(alerts()).toHaveLength(1);
    expect(writes(sent)).toEqual([]);
  });

  it.each([
    [refuse(403, 'Only the project owner can change name'), 'Only the project owner can change name'],
    [refuse(500), 'Failed to save project settings'],
  ])('reads "Saving..." while busy, then shows a refusal in the form (%#)', async (answer, shown) => {
    let respond: (r: Response) => void = () => {};
    await openSettings({ 'PATCH /projects/p1': () => new Promise<Response>((resolve) => (respond = resolve)) });

    await click(button('Save'));
    expect(button('Saving...').disabled).toBe(true);
    respond(answer);
    await settle();

    expect(readable(dialog())).toContain(shown);
    expect(button('Save').disabled).toBe(false);
    expect(document.querySelector('h1')?.textContent).toBe('Demo');
  });
});

describe('Recent Project Activity', () => {
  it('quotes messages with their author and phrases other events', async () => {
    fakeServer(
      serverFor(DEMO, {
        'GET /projects/p1/activity?limit=30': [
          activity('message', minutesAgo(3), { user_name: 'Bob', payload: { text: 'Try it at 92?' } }),
          activity('take_recorded', minutesAgo(90), { payload: { track_name: 'Vox' } }),
          activity('member_joined', minutesAgo(60 * 26), { user_name: 'Bob' }),
        ],
      }),
    );
    await renderAt('/projects/p1', screen);

    expect(rows('Recent Project Activity')).toEqual([
      '“Try it at 92?”Bob · 3m ago',
      'Ann recorded a take on Vox1h ago',
      'Bob joined the project1d ago',
    ]);
  });

  async function withCommentBox(post: Routes[string]) {
    let posted: string[] = [];
    const sent = fakeServer(
      serverFor(DEMO, {
        'GET /projects/p1/activity?limit=30': () =>
          posted.map((t) => activity('message', minutesAgo(0), { payload: { text: t } })),
        'POST /projects/p1/messages': (request) => {
          if (typeof post === 'function') return post(request);
          posted = [...posted, (request.body as { text: string }).text];
          return post;
        },
      }),
    );
    await renderAt('/projects/p1', screen);
    const box = field<HTMLTextAreaElement>('Project note or comment');
    return { sent, box };
  }

  it('sends a note with Enter, clears the box and shows it', async () => {
    const { sent, box } = await withCommentBox({});
    expect(box.placeholder).toBe('Leave a project note or comment...');
    await type(box, '  Chorus needs a lift \n');

    await pressKey(box, 'Enter');

    expect(writes(sent)).toEqual([{ method: 'POST', path: '/projects/p1/messages', body: { text: 'Chorus needs a lift' } }]);
    expect(box.value).toBe('');
    expect(rows('Recent Project Activity')).toEqual(['“Chorus needs a lift”Ann · just now']);
  });

  it('sends with the Send button too', async () => {
    const { sent, box } = await withCommentBox({});
    await type(box, 'Bridge idea');
    await click(button('Send'));
    expect(writes(sent).map((r) => r.body)).toEqual([{ text: 'Bridge idea' }]);
  });

  it('leaves Shift+Enter to the text and sends nothing empty', async () => {
    const { sent, box } = await withCommentBox({});
    await type(box, 'line one');
    expect(await pressKey(box, 'Enter', { shiftKey: true })).toBe(true);
    await type(box, '   ');
    await pressKey(box, 'Enter');
    expect(writes(sent)).toEqual([]);
  });

  it('keeps the text and says why when sending fails', async () => {
    const { box } = await withCommentBox(() => refuse(400, 'text must be text of 1 to 2000 characters'));
    await type(box, 'Keep me');
    await pressKey(box, 'Enter');
    expect(box.value).toBe('Keep me');
    expect(readable(box.closest('section'))).toContain('text must be text of 1 to 2000 characters');
  });
});

class FakeAudio {
  static made: FakeAudio[] = [];
  static playFails = false;
  src = '';
  playing = false;
  private listeners: Array<[string, () => void]> = [];
  constructor() {
    FakeAudio.made.push(this);
  }
  play = vi.fn(async () => {
    if (FakeAudio.playFails) throw new DOMException('The media could not be decoded', 'NotSupportedError');
    this.playing = true;
  });
  pause = vi.fn(() => {
    this.playing = false;
  });
  addEventListener(type: string, listener: () => void) {
    this.listeners.push([type, listener]);
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  end() {
    this.playing = false;
    for (const [type, listener] of this.listeners) if (type === 'ended') listener();
  }
}

describe('Recent Takes', () => {
  const TAKES = [
    take('t1', 'Bass', { recorded_at: minutesAgo(10), duration_ms: 83_400 }),
    take('t2', 'Drums', { recorded_at: minutesAgo(180), duration_ms: 5_000 }),
  ];
  const urls: Routes = {
    'GET /projects/p1/vault/recent?limit=5': TAKES,
    'GET /takes/t1/download-url?format=opus': { download_url: 'https://files.example/t1.opus' },
    'GET /takes/t2/download-url?format=opus': { download_url: 'https://files.example/t2.opus' },
  };

  beforeEach(() => {
    FakeAudio.made = [];
    FakeAudio.playFails = false;
    vi.stubGlobal('Audio', FakeAudio);
  });

  const labels = () => [...section('Recent Takes').querySelectorAll('button')].map((b) => b.getAttribute('aria-label'));

  it('lists the takes with their age and length', async () => {
    fakeServer(serverFor(DEMO, urls));
    await renderAt('/projects/p1', screen);
    expect(rows('Recent Takes')).toEqual(['Bass10m ago · 1:23', 'Drums3h ago · 0:05']);
  });

  it('says when there are none', async () => {
    fakeServer(serverFor(DEMO));
    await renderAt('/projects/p1', screen);
    expect(rows('Recent Takes')).toEqual(['No takes yet']);
  });

  it('previews one take at a time through one player', async () => {
    fakeServer(serverFor(DEMO, urls));
    await renderAt('/projects/p1', screen);

    await click(button('Play Bass'));
    const audio = FakeAudio.made[0];
    expect(audio).toMatchObject({ src: 'https://files.example/t1.opus', playing: true });
    expect(labels()).toEqual(['Pause Bass', 'Play Drums']);

    await click(button('Play Drums'));
    expect(FakeAudio.made).toHaveLength(1);
    expect(audio).toMatchObject({ src: 'https://files.example/t2.opus', playing: true });
    expect(labels()).toEqual(['Play Bass', 'Pause Drums']);

    await click(button('Pause Drums'));
    expect(audio?.playing).toBe(false);
    expect(labels()).toEqual(['Play Bass', 'Play Drums']);
  });

  it('resets the button when the take plays to its end', async () => {
    fakeServer(serverFor(DEMO, urls));
    await renderAt('/projects/p1', screen);
    await click(button('Play Bass'));
    await act(async () => FakeAudio.made[0]?.end());
    expect(labels()).toEqual(['Play Bass', 'Play Drums']);
  });

  it.each([
    ['the address cannot be had', { 'GET /takes/t1/download-url?format=opus': refuse(404, 'That file of the take is not uploaded') }, false],
    ['the audio will not play', {}, true],
  ])('shows an error and resets the button when %s', async (_what, extra, playFails) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    FakeAudio.playFails = playFails;
    fakeServer(serverFor(DEMO, { ...urls, ...extra }));
    await renderAt('/projects/p1', screen);

    await click(button('Play Bass'));

    expect(labels()).toEqual(['Play Bass', 'Play Drums']);
    expect(alerts().join()).toContain('Bass');
  });
});

describe('Active Collaborators', () => {
  it('shows each member with role and instrument, linked to their profile', async () => {
    fakeServer(serverFor(DEMO));
    await renderAt('/projects/p1', screen);

    const members = section('Active Collaborators');
    expect([...members.querySelectorAll('li a')].map((a) => [readable(a), a.getAttribute('href')])).toEqual([
      ['AnnOwner · Vocals', '/profiles/u-ann'],
      ['BobCollaborator · Bass', '/profiles/u-bob'],
    ]);
  });

  it('lets the owner remove a collaborator after confirming', async () => {
    let removed = false;
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const sent = fakeServer(
      serverFor(DEMO, {
        'GET /projects/p1/members': () => (removed ? [ANN] : [ANN, BOB]),
        'GET /projects/p1/activity?limit=30': () =>
          removed ? [activity('member_removed', minutesAgo(0), { user_name: 'Bob', payload: { removed_by: 'u-ann' } })] : [],
        'DELETE /projects/p1/members/u-bob': () => {
          removed = true;
          return undefined;
        },
      }),
    );
    await renderAt('/projects/p1', screen);
    expect(hasButton('Remove Ann')).toBe(false);

    await click(button('Remove Bob'));
    expect(confirm).toHaveBeenCalledWith('Remove Bob from this project?');
    expect(writes(sent)).toEqual([]);

    await click(button('Remove Bob'));
    expect(writes(sent)).toEqual([{ method: 'DELETE', path: '/projects/p1/members/u-bob', body: undefined }]);
    expect(rows('Active Collaborators')).toEqual(['AnnOwner · Vocals']);
    expect(rows('Recent Project Activity')).toEqual(['Bob was removedjust now']);
  });

  it('shows why a removal failed', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fakeServer(serverFor(DEMO, { 'DELETE /projects/p1/members/u-bob': refuse(404, 'Member not found') }));
    await renderAt('/projects/p1', screen);
    await click(button('Remove Bob'));
    expect(alerts()).toEqual(['Member not found']);
  });

  it('offers no removal to collaborators', async () => {
    signInAs('u-bob');
    fakeServer(serverFor(DEMO));
    await renderAt('/projects/p1', screen);
    expect(section('Active Collaborators').querySelectorAll('button')).toHaveLength(1);
    expect(hasButton('+ Invite Team')).toBe(true);
  });
});

describe('the invite dialog', () => {
  const INVITE = { short_code: 'K7M2P9', token: 'LONGTOKEN', expires_at: '2027-01-05T18:30:00Z' };

  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  async function openInvite(answer: Routes[string]) {
    const sent = fakeServer(serverFor(DEMO, { 'POST /projects/p1/invites': answer }));
    await renderAt('/projects/p1', screen);
    await click(button('+ Invite Team'));
    return sent;
  }

  it('makes one invite and shows its code, link and expiry', async () => {
    let respond: (value: typeof INVITE) => void = () => {};
    const sent = await openInvite(() => new Promise((resolve) => (respond = resolve)));
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Invite to Demo');
    expect(readable(dialog())).toContain('Creating invite...');

    respond(INVITE);
    await settle();

    const shown = readable(dialog());
    expect(shown).toContain('Share this code with your collaborator:');
    expect(dialog()?.querySelector('[data-testid="invite-code"]')?.textContent).toBe('K7M2P9');
    expect(field('Or share this link').value).toBe(`${getApiBase()}/join/K7M2P9`);
    expect(field('Or share this link').readOnly).toBe(true);
    expect(shown).toContain(`Expires: ${new Date(INVITE.expires_at).toLocaleString()}`);
    expect(writes(sent)).toEqual([{ method: 'POST', path: '/projects/p1/invites', body: {} }]);

    await click(button('Done'));
    expect(dialog()).toBeNull();
  });

  it('copies the link and reads "Copied!" for two seconds', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await openInvite(INVITE);
    vi.useFakeTimers();

    await click(button('Copy'));
    expect(writeText).toHaveBeenCalledWith(`${getApiBase()}/join/K7M2P9`);
    expect(hasButton('Copied!')).toBe(true);

    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(hasButton('Copied!')).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(hasButton('Copied!')).toBe(false);
    expect(hasButton('Copy')).toBe(true);
  });

  it.each([
    [refuse(404, 'Project not found'), 'Project not found'],
    [refuse(502), 'Failed to create invite'],
  ])('shows why no invite could be made (%#)', async (answer, shown) => {
    await openInvite(answer);
    expect(alerts()).toEqual([shown]);
    expect(readable(dialog())).not.toContain('Creating invite...');
  });

  it('closes with Escape', async () => {
    await openInvite(INVITE);
    await pressKey(button('Done'), 'Escape');
    expect(dialog()).toBeNull();
    expect(landed()).toBeNull();
  });
});
