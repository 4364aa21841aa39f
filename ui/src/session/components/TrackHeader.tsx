import { useEffect, useId, useRef, useState } from 'react';
import { EditableText } from './EditableText';
import { InputSelect } from './InputSelect';
import { trackColor } from './palettes';
import { type InputAssignment, MAX_TRIM_DB, MIN_TRIM_DB, trimLabel } from './trackInput';
import styles from './TrackHeader.module.css';

export interface TrackHeaderProps {
  name: string;
  /** Place in the track list, from 0; picks the colour. */
  position: number;
  armed: boolean;
  muted: boolean;
  soloed: boolean;
  /** This is the track being recorded. */
  recording: boolean;
  takeCount: number;
  /** With more than one take the count opens and closes the takes under the row. */
  takesExpanded?: boolean;
  onToggleTakes?: () => void;
  /** Only the project's owner may delete tracks. */
  isOwner: boolean;
  /** Another participant records: the header only shows. */
  listening: boolean;
  inputChannelCount: number;
  inputAssignment: InputAssignment;
  inputMonitor: boolean;
  /** dB, −6..+12. */
  inputTrim: number;
  /** A changed, non-blank name, trimmed. */
  onRename: (name: string) => void;
  onToggleArm: () => void;
  onToggleMute: () => void;
  onToggleSolo: () => void;
  onDelete: () => void;
  onInputAssignmentChange: (assignment: InputAssignment) => void;
  onToggleInputMonitor: () => void;
  onInputTrimChange: (db: number) => void;
}

/** The confirmation the owner's context menu opens; Escape or "No" closes it. */
function DeleteConfirm({ name, onYes, onNo }: { name: string; onYes: () => void; onNo: () => void }) {
  const no = useRef<HTMLButtonElement>(null);
  useEffect(() => no.current?.focus(), []);
  return (
    <div
      className={styles.confirm}
      role="alertdialog"
      aria-label={`Delete ${name}?`}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          onNo();
        }
      }}
    >
      <span>Delete?</span>
      <button type="button" className={styles.yes} onClick={onYes}>
        Yes
      </button>
      <button ref={no} type="button" className={styles.no} onClick={onNo}>
        No
      </button>
    </div>
  );
}

/** A timeline row's header: name, arm/mute/solo, input, monitoring and trim. */
export function TrackHeader(props: TrackHeaderProps) {
  const { name, listening } = props;
  const id = useId();
  const header = useRef<HTMLDivElement>(null);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    if (listening) setConfirming(false);
  }, [listening]);

  const takeLabel = props.takeCount === 1 ? '1 take' : `${props.takeCount} takes`;

  const rename = (text: string) => {
    const next = text.trim();
    if (next !== '' && next !== name) props.onRename(next);
  };

  const toggle = (label: string, letter: string, pressed: boolean, onClick: () => void, className: string | undefined) => (
    <button
      type="button"
      className={`${styles.toggle} ${pressed ? className : ''}`}
      aria-label={`${label} ${name}`}
      aria-pressed={pressed}
      title={label}
      disabled={listening}
      onClick={onClick}
    >
      {letter}
    </button>
  );

  return (
    <div
      ref={header}
      className={`${styles.header} ${props.recording ? styles.recordingRow : ''}`}
      role="group"
      aria-label={`Track ${name}`}
      onContextMenu={(event) => {
        if (!props.isOwner || listening) return;
        event.preventDefault();
        setConfirming(true);
      }}
      // The keyboard's way to the same menu, where the platform does not turn it into one.
      onKeyDown={(event) => {
        if (!props.isOwner || listening) return;
        if (event.key !== 'ContextMenu' && !(event.shiftKey && event.key === 'F10')) return;
        event.preventDefault();
        setConfirming(true);
      }}
    >
      <span className={styles.colour} style={{ background: trackColor(props.position) }} aria-hidden="true" />
      <div className={styles.body}>
        <div className={styles.top}>
          <EditableText className={styles.name} value={name} label={name} fieldLabel="Track name" disabled={listening} onCommit={rename} />
          {props.recording && <span className={styles.rec}>REC</span>}
          {props.takeCount > 1 && props.onToggleTakes !== undefined ? (
            <button
              type="button"
              className={`${styles.takes} ${styles.takesToggle}`}
              aria-expanded={props.takesExpanded === true}
              aria-label={`${props.takeCount} takes of ${name}`}
              onClick={props.onToggleTakes}
            >
              {takeLabel} <span aria-hidden="true">{props.takesExpanded === true ? '▾' : '▸'}</span>
            </button>
          ) : (
            <span className={styles.takes}>{takeLabel}</span>
          )}
        </div>
        <div className={styles.row}>
          {toggle('Arm', 'R', props.armed, props.onToggleArm, styles.armed)}
          {toggle('Mute', 'M', props.muted, props.onToggleMute, styles.muted)}
          {toggle('Solo', 'S', props.soloed, props.onToggleSolo, styles.soloed)}
          <InputSelect
            label={`Input for ${name}`}
            className={styles.input}
            assignment={props.inputAssignment}
            channelCount={props.inputChannelCount}
            disabled={listening}
            onChange={props.onInputAssignmentChange}
          />
        </div>
        <div className={styles.row}>
          <button
            type="button"
            className={`${styles.monitor} ${props.inputMonitor ? styles.monitoring : ''}`}
            aria-label={`Input Monitor ${name}`}
            aria-pressed={props.inputMonitor}
            disabled={listening}
            onClick={props.onToggleInputMonitor}
          >
            Input Monitor
          </button>
          <input
            id={`${id}-trim`}
            className={styles.trim}
            type="range"
            min={MIN_TRIM_DB}
            max={MAX_TRIM_DB}
            step={0.1}
            aria-label={`Input trim ${name}`}
            aria-valuetext={trimLabel(props.inputTrim)}
            title="Input trim (double-click for 0dB)"
            value={props.inputTrim}
            disabled={listening}
            onChange={(event) => props.onInputTrimChange(Math.round(Number(event.target.value) * 10) / 10)}
            onDoubleClick={() => props.onInputTrimChange(0)}
          />
          <output className={styles.trimLabel} htmlFor={`${id}-trim`}>
            {trimLabel(props.inputTrim)}
          </output>
        </div>
      </div>
      {confirming && (
        <DeleteConfirm
          name={name}
          onYes={() => {
            setConfirming(false);
            props.onDelete();
          }}
          onNo={() => {
            setConfirming(false);
            // Back to the name, where the menu was most likely opened.
            header.current?.querySelector('button')?.focus();
          }}
        />
      )}
    </div>
  );
}
