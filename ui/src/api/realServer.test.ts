/// <reference types="node" />
// Talks to a real vorlane-server on loopback, started for this file.

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

// The build's server: named by the test run (ctest sets it), else the default build folder's.
const SERVER = process.env['VORLANE_SERVER_PATH'] ?? resolve(__dirname, '../../../build/server/vorlane-server');

let child: ChildProcess | null = null;
let dataDir = '';
let base = '';

function startServer(): Promise<string> {
  dataDir = mkdtempSync(join(tmpdir(), 'vorlane-ui-test-'));
  const proc = spawn(SERVER, ['--data', dataDir, '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  child = proc;
  return new Promise((resolvePromise, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${seen}`)), 15000);
    const onData = (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
      if (match?.[1] !== undefined) {
        clearTimeout(timer);
        resolvePromise(match[1]);
      }
    };
    proc.stdout?.on('data', onData);
    proc.stderr?.on('data', onData);
    proc.on('exit', (code) => reject(new Error(`server exited with ${String(code)}:\n${seen}`)));
  });
}

describe.skipIf(!existsSync(SERVER) && process.env['VORLANE_SERVER_PATH'] === undefined)('against a real project server', () => {
  beforeAll(async () => {
    base = await startServer();
    localStorage.clear();
    localStorage.setItem('api_url_override', base);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { initApiBase } = await import('../lib/apiBase');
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

  it('walks through sign-up, projects, profile and sign-out', { timeout: 30000 }, async () => {
    const { getAuthBase } = await import('../auth/service');
    const { useAuthStore } = await import('../auth/store');
    const { ApiError, apiFetch } = await import('./client');
    const api = await import('./endpoints');
    const { registerNavigator } = await import('./navigation');
    const navigations: string[] = [];
    registerNavigator((path) => navigations.push(path));

    // Empty auth_url: the service lives under the server.
    expect(getAuthBase()).toBe(`${base}/auth`);

    const auth = useAuthStore.getState();
    await expect(auth.signIn('ann@example.org', 'not-registered')).rejects.toThrow('Invalid email or password');
    await auth.signUp('Ann@Example.org', 'correct horse battery', 'Ann');
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, user: { email: 'ann@example.org' } });
    expect(useAuthStore.getState().user?.user_metadata?.display_name).toBe('Ann');

    // A second start-up confirms the stored token.
    useAuthStore.setState({ user: null, isAuthenticated: false, isLoading: true });
    await useAuthStore.getState().initAuth();
    expect(useAuthStore.getState().isAuthenticated).toBe(true);

    const project = await api.createProject({ name: 'Demo', sample_rate: 48000, bpm: 120, time_sig: '4/4' });
    expect(project).toMatchObject({ name: 'Demo', sample_rate: 48000, owner_id: useAuthStore.getState().user?.id });
    expect((await api.listProjects()).map((p) => p.id)).toEqual([project.id]);
    await api.updateProject(project.id, { bpm: 96 });
    expect((await api.getProject(project.id)).bpm).toBe(96);

    const track = await api.createTrack(project.id, 'Bass');
    await api.renameTrack(track.id, 'Bass DI');
    expect(await api.listTracks(project.id)).toEqual([{ id: track.id, name: 'Bass DI' }]);

    expect(await api.getSharedState(project.id)).toEqual({});
    await api.putSharedState(project.id, { clickOn: true, masterVolume: 0.5 });
    expect(await api.getSharedState(project.id)).toEqual({ clickOn: true, masterVolume: 0.5 });

    await api.postMessage(project.id, 'hello band');
    const activity = await api.listActivity(project.id, 5);
    expect(activity[0]).toMatchObject({ event_type: 'message', payload: { text: 'hello band' }, user_name: 'Ann' });

    const members = await api.listMembers(project.id);
    expect(members).toEqual([expect.objectContaining({ display_name: 'Ann', role: 'owner' })]);

    const invite = await api.createInvite(project.id);
    expect(invite.short_code).toMatch(/^[A-Z0-9]{6}$/);
    expect(api.parseJoinInput(api.inviteLink(invite.short_code))).toBe(invite.short_code);
    expect(await api.getInvite(invite.short_code.toLowerCase())).toMatchObject({ project_name: 'Demo', invited_by: 'Ann' });

    expect(await api.listVault(project.id)).toEqual([]);
    expect(await api.listRecentVault(project.id)).toEqual([]);

    // A cleared profile field is really cleared.
    await api.updateProfile({ bio: 'Plays bass', location: 'Leeds' });
    await api.updateProfile(
      api.profileUpdateFromForm({
        display_name: 'Ann',
        accent_color: '',
        full_legal_name: '',
        location: 'Leeds',
        bio: '',
        primary_instrument: 'Bass',
        additional_instruments: [],
        roles: ['Bassist'],
        ipn: '',
        isni: '',
        ipi: '',
      }),
    );
    expect(await api.getProfile()).toMatchObject({ bio: null, location: 'Leeds', primary_instrument: 'Bass', roles: ['Bassist'] });

    // An unknown project is a 404, which keeps the sign-in.
    const missing: unknown = await api.getProject('00000000-0000-4000-8000-000000000000').catch((e: unknown) => e);
    expect(missing).toBeInstanceOf(ApiError);
    expect(missing).toMatchObject({ status: 404 });
    expect(localStorage.getItem('auth_token')).not.toBeNull();

    // Signing out revokes the token: using it again is a 401, which signs out and goes to /login.
    const token = localStorage.getItem('auth_token') ?? '';
    useAuthStore.getState().signOut();
    await vi.waitFor(async () => {
      const answer = await fetch(`${base}/auth/user`, { headers: { Authorization: `Bearer ${token}` } });
      expect(answer.status).toBe(401);
    });
    localStorage.setItem('auth_token', token);
    await expect(apiFetch('GET', '/projects')).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigations).toEqual(['/login']);
  });
});
