// The ruler above the track lanes: bar numbers, the loop and punch regions, and the pointer
// and keyboard gestures that set the playhead and the regions.

import { useCallback, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { stepOneBeat } from '../components/position';
import {
  audioState,
  clearLoopRegion,
  clearPunchRegion,
  setLoopBounds,
  setPosition,
  setPunchBounds,
  timelineState,
} from '../store';
import { drawGrid, fillSpan, LOOP_FILL, LOOP_OFF_FILL, PUNCH_COLOR } from './drawing';
import {
  framesPerBar,
  gridTicks,
  pixelToFrame,
  regionEdgeAt,
  rulerHit,
  snapToGrid,
  type RegionKind,
  type RulerHit,
  type ViewRange,
} from './geometry';
import styles from './Timeline.module.css';
import { useCanvasDrawing } from './useCanvasDrawing';
import { useContainerWidth, useTimelineWheel } from './useTimelineInput';

/** A region being drawn or dragged, shown until the store has the result. */
interface Draft {
  kind: RegionKind;
  range: ViewRange;
}

type Gesture =
  | { type: 'playhead' }
  | { type: 'create'; kind: RegionKind; from: number }
  | { type: 'edge'; kind: RegionKind; part: 'start' | 'end'; origin: ViewRange }
  | { type: 'move'; kind: RegionKind; origin: ViewRange; grabbedAt: number };

const CURSORS: Record<RulerHit['kind'] | 'edge', string> = { playhead: 'crosshair', loop: 'grab', punch: 'grab', edge: 'ew-resize' };

// The keyboard's gestures besides the arrows (a beat either way): [ and ] put the loop's start
// and end at the playhead, { and } the punch region's.
const REGION_KEYS: Readonly<Record<string, [RegionKind, 'start' | 'end']>> = {
  '[': ['loop', 'start'],
  ']': ['loop', 'end'],
  '{': ['punch', 'start'],
  '}': ['punch', 'end'],
};

export function Ruler() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const gesture = useRef<Gesture | null>(null);
  const draft = useRef<Draft | null>(null);
  const [draftVersion, setDraftVersion] = useState(0);
  const bump = (): void => setDraftVersion((n) => n + 1);
  const m = audioState(
    useShallow((s) => ({
      sampleRate: s.sampleRate,
      bpm: s.bpm,
      numerator: s.timeSigNumerator,
      loopEnabled: s.loopEnabled,
      loopStart: s.loopStartFrame,
      loopEnd: s.loopEndFrame,
      punchEnabled: s.punchEnabled,
      punchIn: s.punchInFrame,
      punchOut: s.punchOutFrame,
    })),
  );
  const t = timelineState(
    useShallow((s) => ({ start: s.viewStartFrame, end: s.viewEndFrame, width: s.containerWidth, snap: s.snapEnabled })),
  );
  const view: ViewRange = { start: t.start, end: t.end };
  const regionOf = (kind: RegionKind): ViewRange | null => {
    if (draft.current?.kind === kind) return draft.current.range;
    const [start, end] = kind === 'loop' ? [m.loopStart, m.loopEnd] : [m.punchIn, m.punchOut];
    return end > start ? { start, end } : null;
  };

  const draw = useCallback(
    (ctx: CanvasRenderingContext2D, width: number, height: number) => {
      const v = { start: t.start, end: t.end };
      const loop = regionOf('loop');
      const punch = regionOf('punch');
      if (loop !== null) fillSpan(ctx, loop, v, width, 0, height, m.loopEnabled ? LOOP_FILL : LOOP_OFF_FILL);
      if (punch !== null) fillSpan(ctx, punch, v, width, height - 4, 4, PUNCH_COLOR);
      const ticks = gridTicks(v, width, m.sampleRate, m.bpm, m.numerator);
      drawGrid(ctx, ticks, height);
      ctx.fillStyle = '#b8c0cc';
      ctx.font = '10px sans-serif';
      for (const tick of ticks) if (tick.bar !== null) ctx.fillText(String(tick.bar), tick.x + 3, 11);
    },
    // `draftVersion` stands for the draft held in a ref.
    [m, t.start, t.end, draftVersion],
  );
  useCanvasDrawing(canvas, draw, t.width, false);
  useTimelineWheel(canvas);
  useContainerWidth(canvas);

  const pixelOf = (e: { clientX: number }): number => e.clientX - (canvas.current?.getBoundingClientRect().left ?? 0);
  const frameAt = (e: { clientX: number }): number => pixelToFrame(pixelOf(e), view, t.width);
  const snapped = (frame: number): number => snapToGrid(frame, m.sampleRate, m.bpm, t.snap);
  const hitAt = (e: { clientX: number }): RulerHit =>
    rulerHit(pixelOf(e), { loop: regionOf('loop'), punch: regionOf('punch') }, view, t.width);

  const follow = (e: { clientX: number }): void => {
    const g = gesture.current;
    if (g === null) return;
    const at = snapped(frameAt(e));
    if (g.type === 'playhead') {
      void setPosition(at);
      return;
    }
    if (g.type === 'create') {
      draft.current = { kind: g.kind, range: { start: Math.min(g.from, at), end: Math.max(g.from, at) } };
    } else if (g.type === 'edge') {
      const range = g.part === 'start' ? { start: Math.min(at, g.origin.end - 1), end: g.origin.end } : { start: g.origin.start, end: Math.max(at, g.origin.start + 1) };
      draft.current = { kind: g.kind, range };
    } else {
      const length = g.origin.end - g.origin.start;
      const start = Math.max(0, snapped(g.origin.start + frameAt(e) - g.grabbedAt));
      draft.current = { kind: g.kind, range: { start, end: start + length } };
    }
    bump();
  };

  const onPointerDown = (e: PointerEvent<HTMLCanvasElement>): void => {
    canvas.current?.setPointerCapture?.(e.pointerId);
    if (e.button === 2 || e.altKey) {
      gesture.current = { type: 'create', kind: e.shiftKey ? 'punch' : 'loop', from: snapped(frameAt(e)) };
      return;
    }
    if (e.button !== 0) return;
    const hit = hitAt(e);
    if (hit.kind === 'playhead') gesture.current = { type: 'playhead' };
    else {
      const origin = regionOf(hit.kind);
      if (origin === null) return;
      gesture.current =
        hit.part === 'inside'
          ? { type: 'move', kind: hit.kind, origin, grabbedAt: frameAt(e) }
          : { type: 'edge', kind: hit.kind, part: hit.part, origin };
    }
    follow(e);
  };

  const onPointerMove = (e: PointerEvent<HTMLCanvasElement>): void => {
    if (gesture.current !== null) {
      follow(e);
      return;
    }
    const hit = hitAt(e);
    const cursor = hit.kind === 'playhead' ? CURSORS.playhead : hit.part === 'inside' ? CURSORS[hit.kind] : CURSORS.edge;
    if (canvas.current !== null) canvas.current.style.cursor = cursor;
  };

  const onPointerUp = (e: PointerEvent<HTMLCanvasElement>): void => {
    const g = gesture.current;
    if (g === null) return;
    follow(e);
    gesture.current = null;
    const done = draft.current;
    if (done === null) return;
    const settle = (): void => {
      draft.current = null;
      bump();
    };
    // A press without a drag leaves no region.
    if (done.range.end <= done.range.start) settle();
    else if (done.kind === 'loop') void setLoopBounds(done.range.start, done.range.end).finally(settle);
    else void setPunchBounds(done.range.start, done.range.end).finally(settle);
  };

  const onDoubleClick = (e: { clientX: number }): void => {
    const hit = hitAt(e);
    if (hit.kind === 'punch') void clearPunchRegion();
    else void clearLoopRegion();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLCanvasElement>): void => {
    const { positionFrames } = audioState.getState();
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      void setPosition(stepOneBeat(positionFrames, m.sampleRate, m.bpm, e.key === 'ArrowLeft' ? -1 : 1));
      return;
    }
    const region = REGION_KEYS[e.key];
    if (region === undefined) return;
    e.preventDefault();
    const [kind, edge] = region;
    const next = regionEdgeAt(edge, positionFrames, regionOf(kind), framesPerBar(m.sampleRate, m.bpm, m.numerator));
    void (kind === 'loop' ? setLoopBounds(next.start, next.end) : setPunchBounds(next.start, next.end));
  };

  return (
    <canvas
      ref={canvas}
      className={styles.ruler}
      aria-label="Timeline ruler"
      aria-keyshortcuts="ArrowLeft ArrowRight [ ] { }"
      title="Arrow keys move the playhead a beat; [ and ] set the loop at the playhead, { and } the punch region"
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        gesture.current = null;
        draft.current = null;
      }}
      onDoubleClick={onDoubleClick}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    />
  );
}
