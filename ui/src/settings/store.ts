// The interface's copy of the application settings the native side keeps:
// the project folder, the chosen audio devices and how many tracks a take records.

import { create } from 'zustand';
import { hasNative, invoke } from '../lib/native';

export interface AppSettings {
  project_root: string | null;
  input_device: string | null;
  output_device: string | null;
  /** The talkback microphone's device name; null means the recording input. */
  talkback_device_id: string | null;
  /** Arming a track leaves the others armed, so one take records several of them. */
  record_several_tracks: boolean;
}

export interface DevicePrefs {
  inputDevice: string | null;
  outputDevice: string | null;
  talkbackDeviceId: string | null;
}

export interface SettingsState extends AppSettings {
  loaded: boolean;
  /** Reads the settings from the native side; without it there is nothing to read. */
  load: () => Promise<void>;
  /** Lets the user choose the project folder; answers it, or null when the dialog was cancelled. */
  pickProjectRoot: () => Promise<string | null>;
  /** Saves the three device choices together. Rejects with the native side's text. */
  saveDevicePrefs: (prefs: DevicePrefs) => Promise<void>;
  /** Rejects with the native side's text. */
  setRecordSeveralTracks: (enabled: boolean) => Promise<void>;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function fromNative(value: unknown): AppSettings {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  return {
    project_root: text(record['project_root']),
    input_device: text(record['input_device']),
    output_device: text(record['output_device']),
    talkback_device_id: text(record['talkback_device_id']),
    record_several_tracks: record['record_several_tracks'] === true,
  };
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  project_root: null,
  input_device: null,
  output_device: null,
  talkback_device_id: null,
  record_several_tracks: false,
  loaded: false,

  load: async () => {
    if (!hasNative()) {
      set({ loaded: true });
      return;
    }
    try {
      set({ ...fromNative(await invoke<unknown>('get_app_settings')), loaded: true });
    } catch (err) {
      console.error('Failed to load settings:', err);
      set({ loaded: true });
    }
  },

  pickProjectRoot: async () => {
    const chosen = await invoke<string | null>('pick_project_root');
    if (chosen === null || chosen === '') return null;
    set({ project_root: chosen });
    return chosen;
  },

  saveDevicePrefs: async (prefs) => {
    const saved = await invoke<unknown>('set_audio_device_prefs', { ...prefs });
    set(fromNative(saved));
  },

  setRecordSeveralTracks: async (enabled) => {
    set(fromNative(await invoke<unknown>('set_record_several_tracks', { enabled })));
  },
}));

/** Whether the settings dialog is open; the navigation bar and the first-run setup open it. */
export const useSettingsDialog = create<{ open: boolean; show: () => void; hide: () => void }>()((set) => ({
  open: false,
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));
