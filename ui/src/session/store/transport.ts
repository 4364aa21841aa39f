// The user's transport, region, click and tempo actions. Each runs its native command first;
// when that fails the action ends there: nothing changes, nothing is sent, nothing is saved.

import { updateProject } from '../../api/endpoints';
import { hasNative } from '../../lib/native';
import type { SessionSetting } from '../ports';
import { ports } from './bindings';
import { startMeterDecay, stopMeterDecay } from './meterState';
import { hasLoopRegion, hasPunchRegion } from './model';
import { attempt, quietly } from './calls';
import { scheduleSave } from './saving';
import { audioState, model, moveViewTo } from './state';
import { runDeferredDownloads } from './takes';
import { frame } from './viewState';

const broadcast = (setting: SessionSetting): void => void ports().broadcaster.sendSessionSetting(setting);

export async function play(): Promise<void> {
  if (!hasNative()) return;
  stopMeterDecay();
  if (!(await attempt('transport_play'))) return;
  audioState.setState({ playing: true });
  broadcast({ type: 'play', position_frames: frame(model().positionFrames) });
  ports().talkback.autoMuteTalkback();
  scheduleSave();
}

export async function stop(): Promise<void> {
  if (!hasNative()) return;
  if (!(await attempt('transport_stop'))) return;
  audioState.setState({ playing: false });
  startMeterDecay();
  broadcast({ type: 'stop', position_frames: frame(model().positionFrames) });
  ports().talkback.autoUnmuteTalkback();
  scheduleSave();
  await runDeferredDownloads();
}

export async function rewind(): Promise<void> {
  if (!hasNative()) return;
  if (!(await attempt('transport_rewind'))) return;
  audioState.setState({ positionFrames: 0 });
  moveViewTo(0);
  broadcast({ type: 'rewind' });
  scheduleSave();
}

export async function setPosition(position: number): Promise<void> {
  if (!hasNative()) return;
  const at = frame(position);
  if (!(await attempt('transport_set_position', { frame: at }))) return;
  audioState.setState({ positionFrames: at });
  broadcast({ type: 'set_position', frame: at });
  scheduleSave();
}

// ---- loop and punch

async function applyLoop(enabled: boolean, start: number, end: number): Promise<void> {
  if (!(await attempt('set_loop_region', { enabled, startFrame: start, endFrame: end }))) return;
  audioState.setState({ loopEnabled: enabled, loopStartFrame: start, loopEndFrame: end });
  broadcast({ type: 'loop', enabled, start_frame: start, end_frame: end });
  scheduleSave();
}

async function applyPunch(enabled: boolean, inFrame: number, outFrame: number): Promise<void> {
  if (!(await attempt('set_punch_region', { enabled, inFrame, outFrame }))) return;
  audioState.setState({ punchEnabled: enabled, punchInFrame: inFrame, punchOutFrame: outFrame });
  broadcast({ type: 'punch', enabled, in_frame: inFrame, out_frame: outFrame });
  scheduleSave();
}

/** A new loop region; the loop stays on or off as it was. */
export async function setLoopBounds(start: number, end: number): Promise<void> {
  if (!hasNative()) return;
  await applyLoop(model().loopEnabled, frame(start), frame(end));
}

/** Switches the loop; switching it on needs a region. */
export async function toggleLoopActive(): Promise<void> {
  const m = model();
  if (!hasNative() || (!m.loopEnabled && !hasLoopRegion(m))) return;
  await applyLoop(!m.loopEnabled, m.loopStartFrame, m.loopEndFrame);
}

export async function clearLoopRegion(): Promise<void> {
  if (!hasNative()) return;
  await applyLoop(false, 0, 0);
}

/** A new punch region, switched on when it has a length. */
export async function setPunchBounds(inFrame: number, outFrame: number): Promise<void> {
  if (!hasNative()) return;
  const from = frame(inFrame);
  const to = frame(outFrame);
  await applyPunch(to > from, from, to);
}

export async function togglePunchActive(): Promise<void> {
  const m = model();
  if (!hasNative() || (!m.punchEnabled && !hasPunchRegion(m))) return;
  await applyPunch(!m.punchEnabled, m.punchInFrame, m.punchOutFrame);
}

export async function clearPunchRegion(): Promise<void> {
  if (!hasNative()) return;
  await applyPunch(false, 0, 0);
}

// ---- click and tempo

export async function toggleClick(): Promise<void> {
  if (!hasNative()) return;
  const enabled = !model().clickOn;
  if (!(await attempt('set_click', { enabled }))) return;
  audioState.setState({ clickOn: enabled });
  broadcast({ type: 'click', enabled });
  scheduleSave();
}

export async function toggleCountIn(): Promise<void> {
  if (!hasNative()) return;
  const enabled = !model().countIn;
  if (!(await attempt('set_count_in', { bars: enabled ? 1 : 0 }))) return;
  audioState.setState({ countIn: enabled });
  broadcast({ type: 'count_in', enabled });
  scheduleSave();
}

/** Takes the tempo and metre into the model, then into the click when the engine runs. */
export async function updateClickTempo(bpm: number, numerator = 4, denominator = 4): Promise<void> {
  audioState.setState({ bpm, timeSigNumerator: numerator, timeSigDenominator: denominator });
  if (hasNative() && model().initialized) await quietly('set_click_tempo', { bpm, numerator, denominator });
}

/**
 * The tempo or metre edited on the transport bar: the click follows, the others hear of it and
 * the project keeps it (a server that refuses is only logged).
 */
export async function commitTempo(bpm: number, numerator: number, denominator: number): Promise<void> {
  const before = model();
  await updateClickTempo(bpm, numerator, denominator);
  broadcast({ type: 'set_tempo', bpm, numerator, denominator });
  const { projectId } = before;
  if (projectId === null) return;
  const changes = [
    ...(bpm !== before.bpm ? [{ bpm }] : []),
    ...(numerator !== before.timeSigNumerator || denominator !== before.timeSigDenominator
      ? [{ time_sig: `${numerator}/${denominator}` }]
      : []),
  ];
  for (const change of changes) {
    try {
      await updateProject(projectId, change);
    } catch (err) {
      console.error('[audio-store] failed to update the project tempo:', err);
    }
  }
}
