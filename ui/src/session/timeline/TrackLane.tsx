// One track's lane: the beat grid, the loop region, the active take's waveform and, while this
// track records, the growing recording region. Drawn on a canvas; the playhead is not read
// through React, so its movement renders nothing here.

import { useCallback, useRef, type MouseEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { trackColor } from '../components/palettes';
import { audioState, isListening, isRecordingTrack, setPosition, timelineState } from '../store';
import { drawGrid, drawPeaks, drawWaveform, fillSpan, LOOP_FILL } from './drawing';
import { gridTicks, pixelToFrame, snapToGrid } from './geometry';
import styles from './Timeline.module.css';
import { useCanvasDrawing } from './useCanvasDrawing';
import { useTimelineWheel } from './useTimelineInput';

/** Live peaks arrive one per this many frames. */
export const LIVE_PEAK_FRAMES = 256;
const NO_PEAKS: readonly number[] = [];
const RECORDING_FILL = 'rgba(229, 72, 77, 0.16)';

export function TrackLane({ trackId, position, name }: { trackId: string; position: number; name: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const m = audioState(
    useShallow((s) => {
      const recordingHere = isRecordingTrack(s, trackId);
      return {
        waveform: s.trackWaveforms[trackId] ?? null,
        recordingHere,
        listening: isListening(s),
        // The engine reports the peaks of the first recording track only.
        liveRecPeaks: recordingHere && s.currentRecTrackId === trackId ? s.liveRecPeaks : NO_PEAKS,
        recordingStartFrame: s.recordingStartFrame,
        punchOut: s.punchEnabled && s.punchOutFrame > s.punchInFrame ? s.punchOutFrame : null,
        waveformZoom: s.waveformZoom,
        loopStart: s.loopStartFrame,
        loopEnd: s.loopEndFrame,
        sampleRate: s.sampleRate,
        bpm: s.bpm,
        numerator: s.timeSigNumerator,
      };
    }),
  );
  const t = timelineState(
    useShallow((s) => ({ start: s.viewStartFrame, end: s.viewEndFrame, width: s.containerWidth, snap: s.snapEnabled })),
  );
  const color = trackColor(position);

  const draw = useCallback(
    (ctx: CanvasRenderingContext2D, width: number, height: number) => {
      const view = { start: t.start, end: t.end };
      if (m.loopEnd > m.loopStart) fillSpan(ctx, { start: m.loopStart, end: m.loopEnd }, view, width, 0, height, LOOP_FILL);
      drawGrid(ctx, gridTicks(view, width, m.sampleRate, m.bpm, m.numerator), height);
      if (m.waveform !== null) drawWaveform(ctx, m.waveform, view, width, height, m.waveformZoom, color);
      if (!m.recordingHere) return;
      const playhead = audioState.getState().positionFrames;
      const end = m.punchOut === null ? playhead : Math.min(playhead, m.punchOut);
      const region = { start: m.recordingStartFrame, end };
      // Listening: the region pulses, once a second.
      ctx.globalAlpha = m.listening ? 0.55 + 0.45 * Math.sin((performance.now() / 1000) * Math.PI * 2) : 1;
      fillSpan(ctx, region, view, width, 0, height, RECORDING_FILL);
      ctx.fillStyle = color;
      const frames = Math.min(m.liveRecPeaks.length * LIVE_PEAK_FRAMES, Math.max(0, end - m.recordingStartFrame));
      const shown = m.liveRecPeaks.slice(0, Math.ceil(frames / LIVE_PEAK_FRAMES));
      drawPeaks(ctx, shown, m.recordingStartFrame, shown.length * LIVE_PEAK_FRAMES, view, width, 0, height, m.waveformZoom);
      ctx.globalAlpha = 1;
    },
    [m, t.start, t.end, color],
  );
  // While recording here the region follows the playhead, so every frame is drawn.
  useCanvasDrawing(canvas, draw, t.width, m.recordingHere);
  useTimelineWheel(canvas);

  const onClick = (e: MouseEvent<HTMLCanvasElement>): void => {
    const { playing, recording } = audioState.getState();
    if (playing || recording) return;
    const x = e.clientX - e.currentTarget.getBoundingClientRect().left;
    const frame = pixelToFrame(x, { start: t.start, end: t.end }, t.width);
    void setPosition(snapToGrid(frame, m.sampleRate, m.bpm, t.snap));
  };

  return <canvas ref={canvas} className={styles.lane} aria-label={`Timeline ${name}`} onClick={onClick} />;
}
