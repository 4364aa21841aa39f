// What the transport bar's buttons and the keyboard ask of the session store, where one
// control runs more than one store operation.

import type { SessionKeyHandlers } from '../../session/components/useSessionKeys';
import { stepOneBeat } from '../../session/components/position';
import {
  audioState,
  clearLoopRegion,
  clearPunchRegion,
  play,
  rewind,
  setPosition,
  startRecordingSession,
  stop,
  stopRecordingSession,
  timelineState,
  toggleClick,
  toggleLoopActive,
} from '../../session/store';

const model = () => audioState.getState();

/** Play/Pause: a running recording is stopped first, and with it the transport. */
export async function playPause(): Promise<void> {
  const { recording, playing } = model();
  if (recording) await stopRecordingSession();
  if (recording || playing) await stop();
  else await play();
}

/** Stop: a running recording first, then the transport, back to the start. */
export async function stopAndRewind(): Promise<void> {
  if (model().recording) await stopRecordingSession();
  await stop();
  await rewind();
}

export async function toggleRecording(): Promise<void> {
  if (model().recording) await stopRecordingSession();
  else await startRecordingSession();
}

async function stepBeat(direction: -1 | 1): Promise<void> {
  const { positionFrames, sampleRate, bpm } = model();
  await setPosition(stepOneBeat(positionFrames, sampleRate, bpm, direction));
}

export const sessionKeyHandlers: SessionKeyHandlers = {
  play: () => void play(),
  stop: () => void stop(),
  stopRecordingAndStop: () => void stopRecordingSession().then(stop),
  startRecording: () => void startRecordingSession(),
  stopRecording: () => void stopRecordingSession(),
  stopAndRewind: () => void stop().then(rewind),
  stopRecordingAndRewind: () => void stopAndRewind(),
  toggleLoop: () => void toggleLoopActive(),
  toggleClick: () => void toggleClick(),
  clearPunch: () => void clearPunchRegion(),
  clearLoop: () => void clearLoopRegion(),
  rewind: () => void rewind(),
  beatBack: () => void stepBeat(-1),
  beatForward: () => void stepBeat(1),
};

// The zoom slider spans these visible widths, evenly on a logarithmic scale: 0 shows the
// widest range, 100 the narrowest.
const WIDEST_FRAMES = 12_500_000;
const NARROWEST_FRAMES = 1_150_000;

export function sliderWidth(value: number): number {
  const v = Math.min(100, Math.max(0, value)) / 100;
  return Math.round(WIDEST_FRAMES * (NARROWEST_FRAMES / WIDEST_FRAMES) ** v);
}

/** The slider position for a visible width, clamped to the slider's ends. */
export function sliderValue(widthFrames: number): number {
  if (!(widthFrames > 0)) return 0;
  const v = Math.log(widthFrames / WIDEST_FRAMES) / Math.log(NARROWEST_FRAMES / WIDEST_FRAMES);
  return Math.round(Math.min(1, Math.max(0, v)) * 100);
}

/** Sets the visible width from the slider; the view keeps its start. */
export function zoomFromSlider(value: number): void {
  const { viewStartFrame } = timelineState.getState();
  timelineState.setState({ viewEndFrame: viewStartFrame + sliderWidth(value) });
}
