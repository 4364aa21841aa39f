import { useEffect, useId, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { updateTakeNotes } from '../../api/endpoints';
import type { Member, VaultTake } from '../../api/types';
import { Avatar } from '../../components/Avatar';
import { formatDuration, kilohertz } from '../../lib/format';
import controls from '../../styles/controls.module.css';
import { useTransferProgress } from '../../transfers';
import styles from './VaultScreen.module.css';

export interface TakeRowProps {
  take: VaultTake;
  fileName: string;
  /** The member who recorded the take, when known. */
  member: Member | undefined;
  playing: boolean;
  previewError: string | null;
  onTogglePreview: () => void;
  /** False outside the Vorlane window: nothing can be written to disk there. */
  canDownload: boolean;
  local: boolean;
  busy: boolean;
  downloadError: string | null;
  onDownload: () => void;
}

const timeFormat: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };

function recordedText(iso: string): string {
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? '' : at.toLocaleString(undefined, timeFormat);
}

export function TakeRow(props: TakeRowProps) {
  const { take, fileName, member, playing } = props;
  const userName = take.user_name?.trim() || member?.display_name?.trim() || 'Unknown';
  const errorMessage = props.previewError ?? props.downloadError;
  const nameId = useId();

  return (
    <li className={styles.row}>
      <button
        type="button"
        className={`${styles.play} ${playing ? styles.playing : ''}`}
        aria-label={`${playing ? 'Pause' : 'Play'} ${fileName}`}
        aria-pressed={playing}
        onClick={props.onTogglePreview}
      >
        <span aria-hidden="true">{playing ? '❚❚' : '▶'}</span>
      </button>
      <div className={styles.nameCell}>
        <div className={styles.fileName} id={nameId} title={fileName}>
          {fileName}
        </div>
        <div className={styles.details}>
          {kilohertz(take.sample_rate)} kHz • {formatDuration(take.duration_ms)}
        </div>
      </div>
      <div className={styles.who}>
        <Avatar name={userName} photoUrl={member?.photo_url} accentColor={member?.accent_color} size={24} />
        <div className={styles.whoText}>
          <div className={styles.userName}>{userName}</div>
          <div className={styles.details}>
            <time dateTime={take.recorded_at}>{recordedText(take.recorded_at)}</time>
          </div>
        </div>
      </div>
      <NotesField takeId={take.id} initial={take.notes} label={`Notes for ${fileName}`} />
      <div className={styles.action}>
        {props.local ? (
          <span className={styles.badge}>Downloaded</span>
        ) : props.canDownload ? (
          <>
            <button
              type="button"
              className={controls.secondary}
              disabled={props.busy}
              aria-busy={props.busy}
              aria-describedby={nameId}
              onClick={props.onDownload}
            >
              {props.busy ? '...' : 'Download'}
            </button>
            {props.busy && <ExportProgress takeId={take.id} />}
          </>
        ) : null}
      </div>
      {errorMessage !== null && (
        <p className={styles.rowError} role="alert">
          {errorMessage}
        </p>
      )}
    </li>
  );
}

function ExportProgress({ takeId }: { takeId: string }) {
  const progress = useTransferProgress(takeId);
  if (progress === null || progress.status !== 'exporting') return null;
  return (
    <span className={styles.progress} aria-live="polite">
      {progress.text}
    </span>
  );
}

type SaveState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed' };

const SAVED_VISIBLE_MS = 2000;

function NotesField({ takeId, initial, label }: { takeId: string; initial: string; label: string }) {
  const [value, setValue] = useState(initial ?? '');
  const [state, setState] = useState<SaveState>({ kind: 'idle' });
  // What the server holds, as far as we know; only a difference from it is sent.
  const saved = useRef(initial ?? '');
  const attempt = useRef(0);

  useEffect(() => {
    if (state.kind !== 'saved') return;
    const timer = setTimeout(() => setState({ kind: 'idle' }), SAVED_VISIBLE_MS);
    return () => clearTimeout(timer);
  }, [state]);

  const save = async () => {
    const text = value;
    if (text === saved.current) return;
    const mine = ++attempt.current;
    setState({ kind: 'saving' });
    try {
      await updateTakeNotes(takeId, text);
      saved.current = text;
      if (mine === attempt.current) setState({ kind: 'saved' });
    } catch (err) {
      console.log('[vault] saving notes failed:', errorText(err));
      if (mine === attempt.current) setState({ kind: 'failed' });
    }
  };

  return (
    <div className={styles.notesCell}>
      <input
        className={`${controls.input} ${styles.notes}`}
        placeholder="Add notes..."
        aria-label={label}
        value={value}
        maxLength={2000}
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => void save()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
      />
      <span
        className={`${styles.noteStatus} ${state.kind === 'failed' ? styles.noteFailed : ''}`}
        role={state.kind === 'failed' ? 'alert' : 'status'}
      >
        {state.kind === 'saved' ? 'Saved' : state.kind === 'failed' ? 'Failed to save notes' : ''}
      </span>
    </div>
  );
}
