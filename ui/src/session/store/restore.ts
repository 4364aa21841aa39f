// Bringing the model and the engine back to a saved view, or to the mix shared on the server.
// Native failures are swallowed: a restore does what it can.

import { getSharedState } from '../../api/endpoints';
import { ports } from './bindings';
import { type AudioModel } from './model';
import { engineReady, quietly } from './calls';
import { refreshInputChannelCount } from './mixer';
import { audioState, model } from './state';
import { activateTakeQuietly } from './takes';
import { readSharedMix, type SavedView } from './viewState';

const trueEntries = (map: Readonly<Record<string, boolean>>): string[] =>
  Object.entries(map)
    .filter(([, on]) => on)
    .map(([trackId]) => trackId);

/** Takes a saved view into the model and the engine. */
export async function applyViewState(view: SavedView): Promise<void> {
  const loopEnabled = view.loopEnabled && view.loopEndFrame > view.loopStartFrame;
  const punchEnabled = view.punchEnabled && view.punchOutFrame > view.punchInFrame;
  audioState.setState({
    positionFrames: view.positionFrames,
    clickOn: view.clickOn,
    clickVolume: view.clickVolume,
    masterVolume: view.masterVolume,
    talkbackReceiveVolume: view.talkbackReceiveVolume,
    loopEnabled,
    loopStartFrame: view.loopStartFrame,
    loopEndFrame: view.loopEndFrame,
    punchEnabled,
    punchInFrame: view.punchInFrame,
    punchOutFrame: view.punchOutFrame,
    countIn: view.countIn,
    waveformZoom: view.waveformZoom,
    mutedTracks: view.mutedTracks,
    soloedTracks: view.soloedTracks,
    armedTracks: view.armedTracks,
    trackVolumes: view.trackVolumes,
    trackPans: view.trackPans,
    trackInputAssignment: view.trackInputAssignment,
    trackInputTrim: view.trackInputTrim,
    trackInputMonitor: view.trackInputMonitor,
    selectedInputDevice: view.inputDevice,
    selectedOutputDevice: view.outputDevice,
    ...(view.mixerOpen === null ? {} : { mixerOpen: view.mixerOpen }),
    ...(view.mixerHeight === null ? {} : { mixerHeight: view.mixerHeight }),
  });
  ports().talkback.setTalkbackReceiveVolume(view.talkbackReceiveVolume);
  if (!engineReady()) return;
  if (view.clickOn) await quietly('set_click', { enabled: true });
  await quietly('set_click_volume', { volume: view.clickVolume });
  await quietly('set_master_volume', { volume: view.masterVolume });
  if (loopEnabled) {
    await quietly('set_loop_region', { enabled: true, startFrame: view.loopStartFrame, endFrame: view.loopEndFrame });
  }
  if (punchEnabled) {
    await quietly('set_punch_region', { enabled: true, inFrame: view.punchInFrame, outFrame: view.punchOutFrame });
  }
  if (view.countIn) await quietly('set_count_in', { bars: 1 });
  for (const trackId of trueEntries(view.mutedTracks)) await quietly('set_track_mute', { trackId, muted: true });
  for (const trackId of trueEntries(view.soloedTracks)) await quietly('set_track_solo', { trackId, solo: true });
  for (const trackId of trueEntries(view.armedTracks)) await quietly('arm_track', { trackId });
  for (const [trackId, volume] of Object.entries(view.trackVolumes)) {
    await quietly('set_track_volume', { trackId, volume });
  }
  for (const [trackId, pan] of Object.entries(view.trackPans)) await quietly('set_track_pan', { trackId, pan });
  for (const [trackId, assignment] of Object.entries(view.trackInputAssignment)) {
    await quietly('set_track_input_assignment', { trackId, assignment });
  }
  for (const [trackId, trimDb] of Object.entries(view.trackInputTrim)) {
    await quietly('set_track_input_trim', { trackId, trimDb });
  }
  for (const trackId of trueEntries(view.trackInputMonitor)) {
    await quietly('set_track_input_monitor', { trackId, enabled: true });
  }
  if (view.inputDevice !== null) await quietly('set_input_device', { deviceName: view.inputDevice });
  if (view.outputDevice !== null) await quietly('set_output_device', { deviceName: view.outputDevice });
  await refreshInputChannelCount();
  if (view.positionFrames > 0) await quietly('transport_set_position', { frame: view.positionFrames });
}

type FlagMap = 'mutedTracks' | 'soloedTracks' | 'armedTracks';

/** Takes the mix shared on the server; a project that never shared one keeps its own. */
export async function fetchAndApplySharedState(): Promise<void> {
  const { projectId } = model();
  if (projectId === null) return;
  let shared: ReturnType<typeof readSharedMix>;
  try {
    shared = readSharedMix(await getSharedState(projectId));
  } catch (err) {
    console.error('[audio-store] failed to fetch shared state:', err);
    return;
  }
  if (shared === null || model().projectId !== projectId) return;
  const before = model();
  const loopStartFrame = shared.loopStartFrame ?? before.loopStartFrame;
  const loopEndFrame = shared.loopEndFrame ?? before.loopEndFrame;
  const punchInFrame = shared.punchInFrame ?? before.punchInFrame;
  const punchOutFrame = shared.punchOutFrame ?? before.punchOutFrame;
  const next: Partial<AudioModel> = {
    clickOn: shared.clickOn ?? before.clickOn,
    countIn: shared.countIn ?? before.countIn,
    masterVolume: shared.masterVolume ?? 0.707,
    loopEnabled: (shared.loopEnabled ?? before.loopEnabled) && loopEndFrame > loopStartFrame,
    loopStartFrame,
    loopEndFrame,
    punchEnabled: (shared.punchEnabled ?? before.punchEnabled) && punchOutFrame > punchInFrame,
    punchInFrame,
    punchOutFrame,
    mutedTracks: shared.mutedTracks ?? before.mutedTracks,
    soloedTracks: shared.soloedTracks ?? before.soloedTracks,
    armedTracks: shared.armedTracks ?? before.armedTracks,
    trackVolumes: shared.trackVolumes ?? before.trackVolumes,
    trackPans: shared.trackPans ?? before.trackPans,
    ...(shared.waveformZoom === undefined ? {} : { waveformZoom: shared.waveformZoom }),
  };
  audioState.setState(next);
  const m = model();
  if (engineReady()) {
    await quietly('set_master_volume', { volume: m.masterVolume });
    await quietly('set_click', { enabled: m.clickOn });
    await quietly('set_loop_region', {
      enabled: m.loopEnabled,
      startFrame: m.loopEnabled ? m.loopStartFrame : 0,
      endFrame: m.loopEnabled ? m.loopEndFrame : 0,
    });
    await quietly('set_punch_region', {
      enabled: m.punchEnabled,
      inFrame: m.punchEnabled ? m.punchInFrame : 0,
      outFrame: m.punchEnabled ? m.punchOutFrame : 0,
    });
    if (shared.countIn !== undefined) await quietly('set_count_in', { bars: m.countIn ? 1 : 0 });
    const flagMaps: FlagMap[] = ['mutedTracks', 'soloedTracks', 'armedTracks'];
    const named = new Set(flagMaps.flatMap((map) => [...Object.keys(before[map]), ...Object.keys(m[map])]));
    for (const key of ['trackVolumes', 'trackPans'] as const) {
      for (const trackId of [...Object.keys(before[key]), ...Object.keys(m[key])]) named.add(trackId);
    }
    for (const trackId of named) {
      await quietly('set_track_mute', { trackId, muted: m.mutedTracks[trackId] === true });
      await quietly('set_track_solo', { trackId, solo: m.soloedTracks[trackId] === true });
      await quietly(m.armedTracks[trackId] === true ? 'arm_track' : 'disarm_track', { trackId });
      const volume = shared.trackVolumes?.[trackId];
      if (volume !== undefined) await quietly('set_track_volume', { trackId, volume });
      const pan = shared.trackPans?.[trackId];
      if (pan !== undefined) await quietly('set_track_pan', { trackId, pan });
    }
  }
  for (const [trackId, takeId] of Object.entries(shared.activeTakeIds ?? {})) {
    const known = (model().trackTakes[trackId] ?? []).some((t) => t.takeId === takeId);
    if (known && model().activeTakeId[trackId] !== takeId) await activateTakeQuietly(trackId, takeId);
  }
  console.log('[audio-store] applied shared state from server');
}
