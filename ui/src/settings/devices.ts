// The audio devices the native side can open, for the device choosers.

import { invoke } from '../lib/native';

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
  channel_count: number;
}

export interface AudioDevices {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

function deviceList(value: unknown): AudioDevice[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): AudioDevice[] => {
    if (typeof entry !== 'object' || entry === null) return [];
    const record = entry as Record<string, unknown>;
    const name = record['name'];
    if (typeof name !== 'string' || name === '') return [];
    return [
      {
        id: typeof record['id'] === 'string' ? record['id'] : name,
        name,
        is_default: record['is_default'] === true,
        channel_count: typeof record['channel_count'] === 'number' ? record['channel_count'] : 0,
      },
    ];
  });
}

export async function listAudioDevices(): Promise<AudioDevices> {
  const answer = await invoke<unknown>('list_audio_devices');
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  return { inputs: deviceList(record['inputs']), outputs: deviceList(record['outputs']) };
}

/** The label of a device in a list: its name, marked when the system uses it by default. */
export const deviceLabel = (device: AudioDevice): string => (device.is_default ? `${device.name} — Default` : device.name);
