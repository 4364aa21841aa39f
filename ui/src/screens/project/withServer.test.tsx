// The two screens against a real project server on loopback, started for this file.

import { Route } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../auth/store';
import { DashboardScreen } from '../dashboard/DashboardScreen';
import {
  button,
  click,
  dialog,
  eventually,
  field,
  hasButton,
  link,
  mount,
  pressEnterIn,
  pressKey,
  readable,
  renderAt,
  text,
  type,
  unmount,
} from '../../test/screens';
import { ProjectScreen } from './ProjectScreen';
import { noServer, useRealServer } from '../../test/realServer';

const routes = (
  <>
    <Route path="/" element={<DashboardScreen />} />
    <Route path="/projects/:id" element={<ProjectScreen />} />
  </>
);

const heading = () => document.querySelector('h1')?.textContent;

async function signUp(name: string) {
  await useAuthStore.getState().signUp(`${name.toLowerCase()}@example.org`, 'correct horse battery', name);
}

describe.skipIf(noServer)('the screens against a real server', () => {
  useRealServer('vorlane-screens-test-');

  afterEach(unmount);

  it('creates, describes, shares, joins and leaves a project', { timeout: 30000 }, async () => {
    // Ann starts from nothing and creates a project.
    await signUp('Ann');
    mount();
    await renderAt('/', routes);
    await eventually(() => expect(text()).toContain('Get Started'));
    await click(button('+ Create New Project'));
    await type(field('Project Name'), 'Night Drive');
    await type(field<HTMLSelectElement>('Sample Rate'), '44100');
    await type(field('BPM'), '90');
    await type(field('Beats per bar'), '7');
    await type(field<HTMLSelectElement>('Beat unit'), '8');
    await pressEnterIn(field('Project Name'));
    await eventually(() => expect(heading()).toBe('Night Drive'));
    expect(readable(document.querySelector('[data-testid="project-facts"]'))).toBe('90 BPM • 7/8 • 44.1 kHz');

    // Settings: every field the dialog sends is one the server takes; emptied ones clear.
    await click(button('Project Settings'));
    await type(field<HTMLTextAreaElement>('Description'), 'Synth-heavy');
    await type(field('Key'), 'F# minor');
    await click(field('Collaborators may download FLAC masters'));
    await click(button('Save'));
    await eventually(() => expect(dialog()).toBeNull());
    expect(text()).toContain('Synth-heavy');
    expect(readable(document.querySelector('[data-testid="project-facts"]'))).toContain('Key: F# minor');
    await click(button('Project Settings'));
    expect(field<HTMLInputElement>('Collaborators may download FLAC masters').checked).toBe(true);
    await type(field<HTMLTextAreaElement>('Description'), '');
    await click(button('Save'));
    await eventually(() => expect(dialog()).toBeNull());
    expect(text()).not.toContain('Synth-heavy');

    // A note lands in the feed.
    await type(field<HTMLTextAreaElement>('Project note or comment'), 'Verse at 90, chorus lifts');
    await pressKey(field<HTMLTextAreaElement>('Project note or comment'), 'Enter');
    await eventually(() => expect(text()).toContain('“Verse at 90, chorus lifts”'));

    // An invite for Bob.
    await click(button('+ Invite Team'));
    let code = '';
    await eventually(() => {
      code = document.querySelector('[data-testid="invite-code"]')?.textContent ?? '';
      expect(code).toMatch(/^[A-Z0-9]{6}$/);
    });
    unmount();

    // Bob joins by typing the code in lower case.
    await signUp('Bob');
    mount();
    await renderAt('/', routes);
    await eventually(() => expect(text()).toContain('Get Started'));
    await click(button('Join with Invite Code'));
    await type(field('Invite Code or Link'), code.toLowerCase());
    await click(button('Join Project'));
    await eventually(() => expect(link('Night Drive').textContent).toContain('Collaborator'));
    expect(link('Night Drive').textContent).toContain('90 BPM | 7/8 | 44.1 kHz');
    await click(link('Night Drive'));
    await eventually(() => expect(heading()).toBe('Night Drive'));
    await eventually(() => expect(text()).toContain('Bob joined the project'));
    expect(hasButton('Project Settings')).toBe(false);
    expect(hasButton('Remove Ann')).toBe(false);
    unmount();

    // Ann removes Bob again.
    useAuthStore.getState().signOut();
    await useAuthStore.getState().signIn('ann@example.org', 'correct horse battery');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    mount();
    await renderAt('/', routes);
    await eventually(() => expect(link('Night Drive').textContent).toContain('Owner'));
    await click(link('Night Drive'));
    await eventually(() => expect(hasButton('Remove Bob')).toBe(true));
    await click(button('Remove Bob'));
    await eventually(() => expect(hasButton('Remove Bob')).toBe(false));
    unmount();
  });
});
