/// <reference types="node" />
// The profile editor against a real vorlane-server on loopback, started for this file.

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { getProfile } from '../../api/endpoints';
import { useAuthStore } from '../../auth/store';
import { initApiBase } from '../../lib/apiBase';
import { ProfileEditorScreen } from './ProfileEditorScreen';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

const SERVER = process.env['VORLANE_SERVER_PATH'] ?? resolve(__dirname, '../../../../build/server/vorlane-server');

let child: ChildProcess | null = null;
let dataDir = '';

function startServer(): Promise<string> {
  dataDir = mkdtempSync(join(tmpdir(), 'vorlane-profile-test-'));
  const proc = spawn(SERVER, ['--data', dataDir, '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  child = proc;
  return new Promise((done, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${seen}`)), 15000);
    const onData = (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
      if (match?.[1] !== undefined) {
        clearTimeout(timer);
        done(match[1]);
      }
    };
    proc.stdout?.on('data', onData);
    proc.stderr?.on('data', onData);
    proc.on('exit', (code) => fail(new Error(`server exited with ${String(code)}:\n${seen}`)));
  });
}

describe.skipIf(!existsSync(SERVER) && process.env['VORLANE_SERVER_PATH'] === undefined)('the profile editor on a real server', () => {
  beforeAll(async () => {
    const base = await startServer();
    localStorage.clear();
    localStorage.setItem('api_url_override', base);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await initApiBase();
  }, 20000);

  afterAll(async () => {
    const proc = child;
    if (proc !== null && proc.exitCode === null) {
      await new Promise<void>((done) => {
        proc.once('exit', () => done());
        proc.kill('SIGTERM');
      });
    }
    if (dataDir !== '') rmSync(dataDir, { recursive: true, force: true });
    localStorage.clear();
  });

  it('stores a typed field and really clears it again', { timeout: 30000 }, async () => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    await useAuthStore.getState().signUp('cleo@example.org', 'correct horse battery', 'Cleo');
    const container = document.createElement('div');
    document.body.append(container);
    const root: Root = createRoot(container);

    const field = (label: string) => {
      const found = [...container.querySelectorAll('label')].find((l) => l.textContent === label);
      return document.getElementById(found?.htmlFor ?? '') as HTMLInputElement | HTMLTextAreaElement | null;
    };
    const save = () => container.querySelector<HTMLButtonElement>('button[type="submit"]');
    const type = async (label: string, value: string) => {
      const input = field(label);
      if (input === null) throw new Error(`no field ${label}`);
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input) as object, 'value')?.set;
      await act(async () => {
        setter?.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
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
      act(() => root.unmount());
      container.remove();
    }
  });
});
