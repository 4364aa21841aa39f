import { type KeyboardEvent, type PointerEvent, useRef } from 'react';
import { keyStep } from './mappings';
import styles from './SliderControl.module.css';

export interface SliderControlProps {
  /** The accessible name: "Volume Bass", "Pan Bass", "Click level". */
  label: string;
  kind: 'knob' | 'fader';
  value: number;
  min: number;
  max: number;
  /** What one arrow key moves; PageUp/PageDown move ten of these. */
  step: number;
  /** The value as read aloud and shown under the control. */
  valueText: string;
  disabled: boolean;
  /** The value after a vertical drag of `pixelsUp` from `start`; `travel` is the control's height. */
  drag: (start: number, pixelsUp: number, travel: number) => number;
  onChange: (value: number) => void;
  /** Double-click. */
  onReset: () => void;
  title?: string;
}

interface Drag {
  pointerId: number;
  startY: number;
  start: number;
  travel: number;
  last: number;
}

// Tiny controls still have a travel to drag over.
const MIN_TRAVEL_PX = 40;
// A change comes back as the new value once the engine took it; keys pressed meanwhile step
// on from the value sent, for this long at most.
const SENT_VALUE_MS = 500;

/** A knob or a fader: a slider for assistive technology and the keyboard, dragged up and down with the pointer. */
export function SliderControl(props: SliderControlProps) {
  const { label, kind, value, min, max, disabled } = props;
  const dragging = useRef<Drag | null>(null);
  const sent = useRef<{ value: number; at: number } | null>(null);
  const share = max > min ? (Math.min(max, Math.max(min, value)) - min) / (max - min) : 0;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const now = performance.now();
    const from = sent.current !== null && now - sent.current.at < SENT_VALUE_MS ? sent.current.value : value;
    const next = keyStep(event.key, from, { min, max, step: props.step });
    if (next === null) return;
    event.preventDefault();
    if (next === from) return;
    sent.current = { value: next, at: now };
    props.onChange(next);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (disabled || event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.focus();
    const travel = Math.max(MIN_TRAVEL_PX, event.currentTarget.clientHeight);
    dragging.current = { pointerId: event.pointerId, startY: event.clientY, start: value, travel, last: value };
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the drag still follows the pointer while it stays over the control.
    }
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const drag = dragging.current;
    if (drag === null || disabled) return;
    const next = props.drag(drag.start, drag.startY - event.clientY, drag.travel);
    if (next === drag.last) return;
    drag.last = next;
    props.onChange(next);
  };

  const endDrag = () => {
    dragging.current = null;
  };

  return (
    <div className={`${styles.control} ${styles[kind]}`}>
      <div
        className={styles.surface}
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={label}
        aria-orientation="vertical"
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={Math.round(value * 100) / 100}
        aria-valuetext={props.valueText}
        aria-disabled={disabled}
        title={props.title ?? label}
        onKeyDown={onKeyDown}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
        onDoubleClick={() => {
          if (!disabled) props.onReset();
        }}
      >
        {kind === 'knob' ? (
          <span className={styles.dial} style={{ transform: `rotate(${-135 + share * 270}deg)` }} aria-hidden="true" />
        ) : (
          <span className={styles.track} aria-hidden="true">
            <span className={styles.thumb} style={{ bottom: `${share * 100}%` }} />
          </span>
        )}
      </div>
      <span className={styles.value} aria-hidden="true">
        {props.valueText}
      </span>
    </div>
  );
}
