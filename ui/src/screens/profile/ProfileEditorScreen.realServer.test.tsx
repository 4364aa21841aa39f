// The profile editor against a real vorlane-server on loopback, started for this file.

import { act } from 'react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { getProfile } from '../../api/endpoints';
import { useAuthStore } from '../../auth/store';
import { mountRoot, type as typeInto, unmountRoot } from '../../test/dom';
import { noServer, useRealServer } from '../../test/realServer';
import { ProfileEditorScreen } from './ProfileEditorScreen';

describe.skipIf(noServer)('the profile editor on a real server', () => {
  useRealServer('vorlane-profile-test-');

  it('stores a typed field and really clears it again', { timeout: 30000 }, async () => {
    await useAuthStore.getState().signUp('cleo@example.org', 'correct horse battery', 'Cleo');
    const mounted = mountRoot();
    const { container, root } = mounted;

    const field = (label: string) => {
      const found = [...container.querySelectorAll('label')].find((l) => l.textContent === label);
      return document.getElementById(found?.htmlFor ?? '') as HTMLInputElement | HTMLTextAreaElement | null;
    };
    const save = () => container.querySelector<HTMLButtonElement>('button[type="submit"]');
    const type = (label: string, value: string) => typeInto(field(label), value);
    // The server answers in its own time; each wait lets React render inside act.
    const until = async (done: () => boolean, what: string) => {
      for (let i = 0; i < 250 && !done(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
      if (!done()) throw new Error(`timed out waiting for ${what}`);
    };
    const saveAndWait = async () => {
      await act(async () => save()?.click());
      await until(() => save()?.textContent === 'Saved', 'Saved');
    };

    try {
      await act(async () => root.render(<MemoryRouter><ProfileEditorScreen /></MemoryRouter>));
      await until(() => field('Display Name')?.value === 'Cleo', 'the profile');

      await type('Bio', 'Writes on piano');
      await type('Location', ' Bristol ');
      await saveAndWait();
      expect(await getProfile()).toMatchObject({ bio: 'Writes on piano', location: 'Bristol' });

      await type('Bio', '');
      await saveAndWait();
      expect(await getProfile()).toMatchObject({ bio: null, location: 'Bristol', display_name: 'Cleo' });
      expect(field('Bio')?.value).toBe('');
      expect(save()?.disabled).toBe(true);
    } finally {
      unmountRoot(mounted);
    }
  });
});
