// The user's track switches, levels, input settings and devices. Mute, solo and arm end when
// their command fails; levels and input settings change the model even when the engine
// refuses them, and are put right at the next restore.

import { hasNative, invoke } from '../../lib/native';
import { listAudioDevices } from '../../settings/devices';
import { useSettingsStore } from '../../settings/store';
import type { MixAction } from '../ports';
import { ports } from './bindings';
import { startMeterDecay } from './meterState';
import { DEFAULT_INPUT_ASSIGNMENT, type AudioModel, type InputAssignment } from './model';
import { attempt, errorText, quietly } from './calls';
import { scheduleSave } from './saving';
import { audioState, model, withEntry } from './state';
import { MIN_ZOOM } from './viewState';

const broadcastMix = (trackId: string, action: MixAction): void =>
  void ports().broadcaster.sendMixState(trackId, action);

const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

type FlagMap = 'mutedTracks' | 'soloedTracks' | 'armedTracks';

function setFlag(map: FlagMap, trackId: string, value: boolean): void {
  audioState.setState({ [map]: withEntry(model()[map], trackId, value) } as Pick<AudioModel, FlagMap>);
}

export async function toggleTrackMute(trackId: string): Promise<void> {
  if (!hasNative()) return;
  const muted = model().mutedTracks[trackId] !== true;
  if (!(await attempt('set_track_mute', { trackId, muted }))) return;
  setFlag('mutedTracks', trackId, muted);
  broadcastMix(trackId, { type: 'mute', muted });
  scheduleSave();
}

export async function toggleTrackSolo(trackId: string): Promise<void> {
  if (!hasNative()) return;
  const solo = model().soloedTracks[trackId] !== true;
  if (!(await attempt('set_track_solo', { trackId, solo }))) return;
  setFlag('soloedTracks', trackId, solo);
  broadcastMix(trackId, { type: 'solo', solo });
  scheduleSave();
}

async function setArmed(trackId: string, armed: boolean): Promise<boolean> {
  if (!(await attempt(armed ? 'arm_track' : 'disarm_track', { trackId }))) return false;
  setFlag('armedTracks', trackId, armed);
  broadcastMix(trackId, { type: 'arm', armed });
  return true;
}

/**
 * At most one track is armed: arming one disarms the others first (and tells the others so),
 * unless the settings let one take record several tracks.
 */
export async function toggleArmTrack(trackId: string): Promise<void> {
  if (!hasNative()) return;
  const { armedTracks } = model();
  if (armedTracks[trackId] === true) {
    if (await setArmed(trackId, false)) scheduleSave();
    return;
  }
  if (useSettingsStore.getState().record_several_tracks) {
    if (await setArmed(trackId, true)) scheduleSave();
    return;
  }
  let changed = false;
  for (const [other, armed] of Object.entries(armedTracks)) {
    if (!armed || other === trackId) continue;
    if (!(await setArmed(other, false))) break;
    changed = true;
  }
  // A track that could not be disarmed keeps the new one from being armed.
  const othersDisarmed = !Object.entries(model().armedTracks).some(([other, armed]) => armed && other !== trackId);
  if (othersDisarmed && (await setArmed(trackId, true))) changed = true;
  if (changed) scheduleSave();
}

export async function setTrackVolumeSync(trackId: string, volume: number): Promise<void> {
  if (!hasNative()) return;
  const gain = clamp(volume, 0, 2);
  await quietly('set_track_volume', { trackId, volume: gain });
  audioState.setState({ trackVolumes: withEntry(model().trackVolumes, trackId, gain) });
  broadcastMix(trackId, { type: 'volume', volume: gain });
  scheduleSave();
}

export async function setTrackPanSync(trackId: string, pan: number): Promise<void> {
  if (!hasNative()) return;
  const value = clamp(pan, -1, 1);
  await quietly('set_track_pan', { trackId, pan: value });
  audioState.setState({ trackPans: withEntry(model().trackPans, trackId, value) });
  broadcastMix(trackId, { type: 'pan', pan: value });
  scheduleSave();
}

export async function setTrackInputAssignmentSync(trackId: string, assignment: InputAssignment): Promise<void> {
  if (!hasNative()) return;
  await quietly('set_track_input_assignment', { trackId, assignment });
  audioState.setState({ trackInputAssignment: withEntry(model().trackInputAssignment, trackId, assignment) });
  scheduleSave();
}

export async function setTrackInputTrimSync(trackId: string, trimDb: number): Promise<void> {
  if (!hasNative()) return;
  const trim = clamp(trimDb, -6, 12);
  await quietly('set_track_input_trim', { trackId, trimDb: trim });
  audioState.setState({ trackInputTrim: withEntry(model().trackInputTrim, trackId, trim) });
  broadcastMix(trackId, { type: 'input_trim', trim_db: trim });
  scheduleSave();
}

export async function setTrackInputMonitorSync(trackId: string, enabled: boolean): Promise<void> {
  if (!hasNative()) return;
  await quietly('set_track_input_monitor', { trackId, enabled });
  const monitors = withEntry(model().trackInputMonitor, trackId, enabled);
  audioState.setState({ trackInputMonitor: monitors });
  // The engine stops reporting meters with the last monitor; let them fall instead of freezing.
  if (!enabled && !model().playing && !Object.values(monitors).some(Boolean)) startMeterDecay();
  scheduleSave();
}

export async function setClickVolumeSync(volume: number): Promise<void> {
  if (!hasNative()) return;
  const level = clamp(volume, 0, 1);
  await quietly('set_click_volume', { volume: level });
  audioState.setState({ clickVolume: level });
  scheduleSave();
}

export async function setMasterVolumeSync(volume: number): Promise<void> {
  if (!hasNative()) return;
  const level = clamp(volume, 0, 1);
  await quietly('set_master_volume', { volume: level });
  audioState.setState({ masterVolume: level });
  scheduleSave();
}

export function setTalkbackReceiveVolume(volume: number): void {
  const level = clamp(volume, 0, 1);
  ports().talkback.setTalkbackReceiveVolume(level);
  audioState.setState({ talkbackReceiveVolume: level });
  scheduleSave();
}

export function setWaveformZoom(zoom: number): void {
  audioState.setState({ waveformZoom: clamp(zoom, MIN_ZOOM, 1) });
  scheduleSave();
}

export function setMixerLayout(change: { mixerOpen?: boolean; mixerHeight?: number }): void {
  audioState.setState({
    ...(change.mixerOpen === undefined ? {} : { mixerOpen: change.mixerOpen }),
    ...(change.mixerHeight === undefined ? {} : { mixerHeight: clamp(change.mixerHeight, 150, 500) }),
  });
  scheduleSave();
}

// ---- devices

export async function refreshDevices(): Promise<void> {
  if (!hasNative()) return;
  try {
    const { inputs, outputs } = await listAudioDevices();
    audioState.setState({ inputDevices: inputs, outputDevices: outputs });
  } catch (err) {
    console.error('[audio-store] list_audio_devices failed:', errorText(err));
  }
}

const usesChannelBeyond = (assignment: InputAssignment, channels: number): boolean =>
  (assignment.type === 'mono' && assignment.channel >= channels) ||
  (assignment.type === 'stereo' && Math.max(assignment.left, assignment.right) >= channels);

/**
 * Reads the input device's channel count; tracks taking a channel the device does not have go
 * back to its first channel.
 */
export async function refreshInputChannelCount(): Promise<void> {
  let channels: number;
  try {
    channels = await invoke<number>('get_input_channel_count');
  } catch (err) {
    console.error('[audio-store] get_input_channel_count failed:', errorText(err));
    return;
  }
  if (typeof channels !== 'number' || !Number.isInteger(channels) || channels < 0) return;
  const reset = Object.entries(model().trackInputAssignment).filter(([, a]) => usesChannelBeyond(a, channels));
  for (const [trackId] of reset) {
    await quietly('set_track_input_assignment', { trackId, assignment: DEFAULT_INPUT_ASSIGNMENT });
  }
  const assignments = { ...model().trackInputAssignment };
  for (const [trackId] of reset) assignments[trackId] = DEFAULT_INPUT_ASSIGNMENT;
  audioState.setState({ inputChannelCount: channels, trackInputAssignment: assignments });
}

export async function selectInputDevice(deviceName: string | null): Promise<void> {
  if (!hasNative()) return;
  if (!(await attempt('set_input_device', { deviceName }))) return;
  audioState.setState({ selectedInputDevice: deviceName });
  await refreshInputChannelCount();
  scheduleSave();
}

export async function selectOutputDevice(deviceName: string | null): Promise<void> {
  if (!hasNative()) return;
  if (!(await attempt('set_output_device', { deviceName }))) return;
  audioState.setState({ selectedOutputDevice: deviceName });
  scheduleSave();
}
