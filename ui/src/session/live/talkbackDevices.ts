// The microphones the talkback room can use.

import { deviceLabel, listAudioDevices } from '../../settings/devices';

/** The device name that makes the room take its microphone from the recording interface. */
export const RECORDING_INPUT = 'the recording input';

export interface TalkbackDevice {
  /** What `setTalkbackDevice` takes. */
  deviceId: string;
  label: string;
  isDefault: boolean;
}

/** The recording input first, then every input device; empty when they cannot be listed. */
export async function listTalkbackDevices(): Promise<TalkbackDevice[]> {
  try {
    const { inputs } = await listAudioDevices();
    return [
      { deviceId: RECORDING_INPUT, label: 'Same as recording input', isDefault: false },
      ...inputs.map((device) => ({ deviceId: device.name, label: deviceLabel(device), isDefault: device.is_default })),
    ];
  } catch (err) {
    console.error('[livekit] could not list talkback devices:', err);
    return [];
  }
}
