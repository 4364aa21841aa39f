import { MemoryRouter, Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/store';
import { SignedInLayout } from '../layout/SignedInLayout';
import { button, byLabel, click, settle, stubFetch, jsonResponse, textOf, type, useScreen } from '../test/dom';
import { installFakeNative, sentCommands } from '../test/fakeNative';
import { FirstRunSetup } from './FirstRunSetup';
import { SettingsDialog } from './SettingsDialog';
import { useSettingsDialog, useSettingsStore } from './store';

const DEVICES = {
  inputs: [
    { id: 'in-1', name: 'Built-in Mic', is_default: true, channel_count: 2 },
    { id: 'in-2', name: 'USB Interface', is_default: false, channel_count: 8 },
  ],
  outputs: [{ id: 'out-1', name: 'Speakers', is_default: true, channel_count: 2 }],
};

type Handler = (args: Record<string, unknown>) => unknown;

/** A native side answering the settings commands; what it was sent is in the returned mock. */
function fakeNative(overrides: Record<string, Handler> = {}) {
  const stored: Record<string, unknown> = { project_root: null, input_device: null, output_device: null, talkback_device_id: null };
  const handlers: Record<string, Handler> = {
    get_app_settings: () => stored,
    list_audio_devices: () => DEVICES,
    pick_project_root: () => {
      stored['project_root'] = '/home/ann/Music/Vorlane';
      return stored['project_root'];
    },
    set_audio_device_prefs: (args) => {
      stored['input_device'] = args['inputDevice'];
      stored['output_device'] = args['outputDevice'];
      stored['talkback_device_id'] = args['talkbackDeviceId'];
      return stored;
    },
    ...overrides,
  };
  return installFakeNative(async (message) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    const handler = handlers[cmd];
    if (handler === undefined) return JSON.stringify({ error: `unknown command ${cmd}` });
    try {
      return JSON.stringify({ ok: handler(args) ?? null });
    } catch (err) {
      return JSON.stringify({ error: String(err) });
    }
  });
}

const optionTexts = (select: HTMLSelectElement | null) => [...(select?.options ?? [])].map((o) => o.textContent);

beforeEach(() => {
  useSettingsStore.setState({ project_root: null, input_device: null, output_device: null, talkback_device_id: null, loaded: false });
  useSettingsDialog.setState({ open: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('first-run setup', () => {
  const screen = useScreen();

  it('goes from the folder to the devices to the profile, saving the choices', async () => {
    const native = fakeNative();
    const done = vi.fn();
    await screen.render(
      <MemoryRouter>
        <FirstRunSetup onDone={done} />
      </MemoryRouter>,
    );
    expect(textOf()).toContain('Welcome to Vorlane');
    await click(button('Choose Folder'));
    await settle();
    expect(useSettingsStore.getState().project_root).toBe('/home/ann/Music/Vorlane');
    expect(textOf()).toContain('Audio & Talkback Setup');

    const talkback = byLabel<HTMLSelectElement>('Talkback Microphone');
    expect(optionTexts(talkback)).toEqual(['Same as recording input', 'Built-in Mic — Default', 'USB Interface']);
    expect(optionTexts(byLabel<HTMLSelectElement>('Recording Input'))[0]).toBe('System Default');
    await type(byLabel('Recording Input'), 'USB Interface');
    await type(talkback, 'Built-in Mic');
    await click(button('Continue'));
    await settle();

    const saved = sentCommands(native).filter((c) => c.cmd === 'set_audio_device_prefs');
    expect(saved).toEqual([
      { cmd: 'set_audio_device_prefs', args: { inputDevice: 'USB Interface', outputDevice: null, talkbackDeviceId: 'Built-in Mic' } },
    ]);
    expect(textOf()).toContain('Set Up Your Profile');
    await click(button('Skip for now'));
    expect(done).toHaveBeenCalledOnce();
  });

  it('stays on the folder step when the dialog is cancelled, and shows a failure', async () => {
    let answer: Handler = () => null;
    fakeNative({ pick_project_root: (args) => answer(args) });
    await screen.render(
      <MemoryRouter>
        <FirstRunSetup onDone={() => {}} />
      </MemoryRouter>,
    );
    await click(button('Choose Folder'));
    await settle();
    expect(textOf()).toContain('Welcome to Vorlane');
    expect(document.querySelector('[role="alert"]')).toBeNull();

    answer = () => {
      throw 'Failed to save settings: disk full';
    };
    await click(button('Choose Folder'));
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('disk full');
    expect(useSettingsStore.getState().project_root).toBeNull();
  });
});

describe('settings dialog', () => {
  const screen = useScreen();

  it('saves a device at once when it is chosen and keeps a missing one visible', async () => {
    const native = fakeNative();
    useSettingsStore.setState({
      loaded: true,
      project_root: `/home/ann/${'very-long-folder-name/'.repeat(3)}Vorlane`,
      talkback_device_id: 'Old Headset',
    });
    await screen.render(<SettingsDialog />);
    await settle();

    const folder = `/home/ann/${'very-long-folder-name/'.repeat(3)}Vorlane`;
    expect(textOf()).toContain(`...${folder.slice(-45)}`);
    const talkback = byLabel<HTMLSelectElement>('Talkback Microphone');
    expect(talkback?.value).toBe('Old Headset');
    expect(optionTexts(talkback)).toContain('Old Headset (not connected)');

    await type(talkback, '');
    await settle();
    expect(sentCommands(native).filter((c) => c.cmd === 'set_audio_device_prefs').map((c) => c.args)).toEqual([
      { inputDevice: null, outputDevice: null, talkbackDeviceId: null },
    ]);
    expect(useSettingsStore.getState().talkback_device_id).toBeNull();
    expect(textOf()).toContain('Saved');
  });

  it('saves the choice to record several armed tracks at once', async () => {
    const native = fakeNative({
      set_record_several_tracks: (args) => ({ project_root: null, record_several_tracks: args['enabled'] }),
    });
    useSettingsStore.setState({ loaded: true, record_several_tracks: false });
    await screen.render(<SettingsDialog />);
    await settle();
    const box = byLabel('Record several armed tracks at once');
    expect(box?.checked).toBe(false);
    await click(box);
    await settle();
    expect(sentCommands(native).filter((c) => c.cmd === 'set_record_several_tracks').map((c) => c.args)).toEqual([
      { enabled: true },
    ]);
    expect(useSettingsStore.getState().record_several_tracks).toBe(true);
    expect(byLabel('Record several armed tracks at once')?.checked).toBe(true);
  });

  it('shows a failed save and the folder as not set', async () => {
    fakeNative({
      set_audio_device_prefs: () => {
        throw 'Failed to save settings: read-only file system';
      },
    });
    useSettingsStore.setState({ loaded: true });
    await screen.render(<SettingsDialog />);
    await settle();
    expect(textOf()).toContain('Not set');
    expect(button('Choose Folder')).not.toBeNull();
    await type(byLabel('Monitoring Output'), 'Speakers');
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('read-only file system');
    expect(useSettingsStore.getState().output_device).toBeNull();
  });
});

describe('the signed-in layout', () => {
  const screen = useScreen();

  beforeEach(() => {
    useAuthStore.setState({ user: { id: 'u-1', email: 'ann@example.org' }, isAuthenticated: true, isLoading: false, error: null });
    stubFetch(() => jsonResponse({ display_name: 'Ann', photo_url: null, accent_color: null }));
  });

  const renderLayout = () =>
    screen.render(
      <MemoryRouter initialEntries={['/projects']}>
        <Routes>
          <Route element={<SignedInLayout />}>
            <Route path="/projects" element={<p>projects</p>} />
          </Route>
        </Routes>
      </MemoryRouter>,
    );

  it.each([
    ['with the bridge and no folder', true, null, true],
    ['with the bridge and a folder', true, '/home/ann/Vorlane', false],
    ['without the bridge', false, null, false],
  ])('first-run setup %s → shown %4$s', async (_case, native, root, shown) => {
    if (native) fakeNative({ get_app_settings: () => ({ project_root: root }) });
    await renderLayout();
    await settle();
    expect(useSettingsStore.getState().loaded).toBe(true);
    expect(textOf().includes('Welcome to Vorlane')).toBe(shown);
    expect(textOf()).toContain('projects');
  });

  it('opens the settings dialog from the gear', async () => {
    fakeNative({ get_app_settings: () => ({ project_root: '/home/ann/Vorlane' }) });
    await renderLayout();
    await settle();
    await click(button('Settings'));
    await settle();
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('Project Directory');
    await click(button('Done'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
