import { type ReactNode, useEffect, useRef, useState } from 'react';
import styles from './EditableText.module.css';

interface Props {
  /** What the field starts with when it opens. */
  value: string;
  /** What the closed control shows; the value when absent. */
  children?: ReactNode;
  /** Accessible name of the closed control. */
  label: string;
  /** Accessible name of the open field. */
  fieldLabel: string;
  disabled?: boolean;
  /** The text as typed, on Enter or when the field loses focus; the caller decides what it accepts. */
  onCommit: (text: string) => void;
  className?: string | undefined;
}

/** Text that opens as a field on double-click (or F2); Enter or leaving commits, Escape cancels. */
export function EditableText({ value, children, label, fieldLabel, disabled = false, onCommit, className }: Props) {
  const [draft, setDraft] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  // Enter and Escape close the field, which then blurs: that blur must not commit again.
  const closing = useRef(false);
  // Focus goes back to the text after Enter or Escape, not after a click elsewhere.
  const refocus = useRef(false);

  const editing = draft !== null;
  useEffect(() => {
    if (editing) {
      field.current?.focus();
      field.current?.select();
    } else if (refocus.current) {
      refocus.current = false;
      opener.current?.focus();
    }
  }, [editing]);

  useEffect(() => {
    if (!disabled) return;
    closing.current = true;
    setDraft(null);
  }, [disabled]);

  const open = () => {
    if (disabled) return;
    closing.current = false;
    setDraft(value);
  };

  const close = (commit: boolean, focusBack: boolean) => {
    if (closing.current) return;
    closing.current = true;
    refocus.current = focusBack;
    const text = draft;
    setDraft(null);
    if (commit && text !== null) onCommit(text);
  };

  if (draft !== null) {
    return (
      <input
        ref={field}
        className={`${styles.field} ${className ?? ''}`}
        aria-label={fieldLabel}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={() => close(true, false)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === 'Escape') {
            event.preventDefault();
            close(event.key === 'Enter', true);
          }
        }}
      />
    );
  }
  return (
    <button
      ref={opener}
      type="button"
      className={`${styles.text} ${className ?? ''}`}
      aria-label={label}
      aria-keyshortcuts="F2"
      title={disabled ? undefined : 'Double-click to edit'}
      disabled={disabled}
      onDoubleClick={open}
      onKeyDown={(event) => {
        if (event.key === 'F2') {
          event.preventDefault();
          open();
        }
      }}
    >
      {children ?? value}
    </button>
  );
}
