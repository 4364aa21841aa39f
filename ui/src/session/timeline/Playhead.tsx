// The playhead line over the ruler and the lanes. It moves on animation frames, reading the
// position straight from the store, so nothing else renders as it runs; it also keeps the
// view following the playhead while the transport runs.

import { useEffect, useRef } from 'react';
import { audioState, timelineState } from '../store';
import { frameToPixel } from './geometry';
import styles from './Timeline.module.css';
import { followIfRunning } from './viewActions';

export function Playhead() {
  const line = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let handle = 0;
    const frame = () => {
      handle = requestAnimationFrame(frame);
      const position = audioState.getState().positionFrames;
      followIfRunning(position);
      const { viewStartFrame, viewEndFrame, containerWidth } = timelineState.getState();
      const x = frameToPixel(position, { start: viewStartFrame, end: viewEndFrame }, containerWidth);
      const el = line.current;
      if (el === null) return;
      const visible = viewEndFrame > viewStartFrame && x >= 0 && x <= containerWidth;
      el.style.display = visible ? 'block' : 'none';
      el.style.transform = `translateX(${Math.round(x)}px)`;
    };
    handle = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(handle);
  }, []);

  return <div ref={line} className={styles.playhead} aria-hidden="true" data-testid="playhead" />;
}
