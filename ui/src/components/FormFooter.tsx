// The end of a dialog's form: its error, then Cancel and the submit button.

import controls from '../styles/controls.module.css';

interface FormFooterProps {
  error: string | null;
  busy: boolean;
  /** The submit button's text. */
  label: string;
  /** Its text while the form is being sent. */
  busyLabel: string;
  onCancel: () => void;
}

export function FormFooter({ error, busy, label, busyLabel, onCancel }: FormFooterProps) {
  return (
    <>
      {error !== null && (
        <p className={controls.error} role="alert">
          {error}
        </p>
      )}
      <div className={controls.actions}>
        <button type="button" className={controls.secondary} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={controls.primary} disabled={busy} aria-busy={busy}>
          {busy ? busyLabel : label}
        </button>
      </div>
    </>
  );
}
