import styles from './StatusNotices.module.css';

/** What the native side reported that the user should know about. */
export type NoticeKind =
  /** An audio device stream stopped by itself ("audio-device-error"). */
  | 'device-error'
  /** A take record of the project's manifest could not be read; it is kept in the file. */
  | 'manifest-skipped'
  /** A take's file is there but could not be loaded into its track. */
  | 'take-load-failed'
  /** The recording's capture failed (a full disk); the take keeps what was captured until then. */
  | 'capture-cut-short'
  /** A recording that was never stopped was recovered from its capture. */
  | 'take-recovered'
  /** Another participant's take could not be fetched after every attempt; the next sync tries again. */
  | 'download-failed';

export interface StatusNotice {
  id: string;
  kind: NoticeKind;
  text: string;
}

const TITLES: Record<NoticeKind, string> = {
  'device-error': 'Audio device error',
  'manifest-skipped': 'Take record skipped',
  'take-load-failed': 'Take could not be loaded',
  'capture-cut-short': 'Recording cut short',
  'take-recovered': 'Take recovered',
  'download-failed': 'Take could not be downloaded',
};

const PROBLEMS: ReadonlySet<NoticeKind> = new Set(['device-error', 'take-load-failed', 'capture-cut-short', 'download-failed']);

interface Props {
  notices: readonly StatusNotice[];
  onDismiss: (id: string) => void;
}

/** The native side's reports, each until the user dismisses it. */
export function StatusNotices({ notices, onDismiss }: Props) {
  if (notices.length === 0) return null;
  return (
    <ul className={styles.list} aria-label="Notices" aria-live="polite">
      {notices.map((notice) => {
        const title = TITLES[notice.kind];
        return (
          <li key={notice.id} className={`${styles.notice} ${PROBLEMS.has(notice.kind) ? styles.problem : ''}`}>
            <div className={styles.body}>
              <strong className={styles.title}>{title}</strong>
              <span className={styles.text}>{notice.text}</span>
            </div>
            <button type="button" className={styles.dismiss} aria-label={`Dismiss: ${title}`} title="Dismiss" onClick={() => onDismiss(notice.id)}>
              ×
            </button>
          </li>
        );
      })}
    </ul>
  );
}
