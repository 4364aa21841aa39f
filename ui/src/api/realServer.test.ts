// Talks to a real vorlane-server on loopback, started for this file.

import { describe, expect, it, vi } from 'vitest';
import { noServer, useRealServer } from '../test/realServer';

describe.skipIf(noServer)('against a real project server', () => {
  const server = useRealServer('vorlane-ui-test-');

  it('walks through sign-up, projects, profile and sign-out', { timeout: 30000 }, async () => {
    const { getAuthBase } = await import('../auth/service');
    const { useAuthStore } = await import('../auth/store');
    const { ApiError, apiFetch } = await import('./client');
    const api = await import('./endpoints');
    const { registerNavigator } = await import('./navigation');
    const navigations: string[] = [];
    registerNavigator((path) => navigations.push(path));

    // Empty auth_url: the service lives under the server.
    expect(getAuthBase()).toBe(`${server.base}/auth`);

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
      const answer = await fetch(`${server.base}/auth/user`, { headers: { Authorization: `Bearer ${token}` } });
      expect(answer.status).toBe(401);
    });
    localStorage.setItem('auth_token', token);
    await expect(apiFetch('GET', '/projects')).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigations).toEqual(['/login']);
  });
});
