// A track's takes, one lane each under its row, for choosing the one the track plays. The lanes
// share the timeline's view range, so each take sits under where it plays.

import { useCallback, useRef, type KeyboardEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { trackColor } from '../components/palettes';
import { audioState, setActiveTake, timelineState, type TakeEntry } from '../store';
import { drawWaveform } from './drawing';
import styles from './TakesPanel.module.css';
import { useCanvasDrawing } from './useCanvasDrawing';

const NO_TAKES: readonly TakeEntry[] = [];

function TakeWaveform({ take, color }: { take: TakeEntry; color: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const zoom = audioState((s) => s.waveformZoom);
  const t = timelineState(useShallow((s) => ({ start: s.viewStartFrame, end: s.viewEndFrame, width: s.containerWidth })));
  const draw = useCallback(
    (ctx: CanvasRenderingContext2D, width: number, height: number) =>
      drawWaveform(ctx, take.waveform, { start: t.start, end: t.end }, width, height, zoom, color),
    [take.waveform, t.start, t.end, zoom, color],
  );
  useCanvasDrawing(canvas, draw, t.width, false);
  return <canvas ref={canvas} className={styles.canvas} aria-hidden="true" />;
}

export function TakesPanel({ trackId, position, name }: { trackId: string; position: number; name: string }) {
  const { takes, activeTakeId } = audioState(
    useShallow((s) => ({ takes: s.trackTakes[trackId] ?? NO_TAKES, activeTakeId: s.activeTakeId[trackId] ?? null })),
  );
  const color = trackColor(position);

  const choose = (takeId: string) => void setActiveTake(trackId, takeId);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>, takeId: string) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    choose(takeId);
  };

  return (
    <div className={styles.panel} role="group" aria-label={`Takes of ${name}`}>
      {takes.map((take, index) => {
        const active = take.takeId === activeTakeId;
        return (
          <div
            key={take.takeId}
            className={`${styles.take} ${active ? styles.active : ''}`}
            role="button"
            tabIndex={0}
            aria-pressed={active}
            onClick={() => choose(take.takeId)}
            onKeyDown={(event) => onKeyDown(event, take.takeId)}
          >
            <span className={styles.label}>
              Take {index + 1}
              {active && <span className={styles.badge}>Active</span>}
            </span>
            <TakeWaveform take={take} color={color} />
          </div>
        );
      })}
    </div>
  );
}
