import { useEffect, useId, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { createInvite, inviteLink } from '../../api/endpoints';
import type { CreatedInvite } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import controls from '../../styles/controls.module.css';
import styles from './Project.module.css';

const COPIED_MS = 2000;

interface Props {
  projectId: string;
  projectName: string;
  onClose: () => void;
}

/** Makes a fresh invitation as it opens and shows its code and link. */
export function InviteDialog({ projectId, projectName, onClose }: Props) {
  const id = useId();
  const [invite, setInvite] = useState<CreatedInvite | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<string | null>(null);
  // One invitation per opening, even when effects run twice.
  const request = useRef<Promise<CreatedInvite> | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const linkField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    request.current ??= createInvite(projectId);
    let alive = true;
    request.current.then(
      (created) => alive && setInvite(created),
      (err: unknown) => alive && setError(errorText(err, 'Failed to create invite')),
    );
    return () => {
      alive = false;
    };
  }, [projectId]);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const link = invite === null ? '' : inviteLink(invite.short_code);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link);
    } catch (err) {
      console.error('Failed to copy the invite link:', err);
      setCopyError('Could not copy; select the link and copy it yourself');
      linkField.current?.select();
      return;
    }
    setCopyError(null);
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <Dialog title={`Invite to ${projectName}`} onClose={onClose}>
      <div className={styles.invite}>
        {invite === null && error === null && (
          <p className={controls.muted} role="status">
            Creating invite...
          </p>
        )}
        {error !== null && (
          <p className={controls.error} role="alert">
            {error}
          </p>
        )}
        {invite !== null && (
          <>
            <p className={styles.inviteLead}>Share this code with your collaborator:</p>
            <p className={styles.inviteCode} data-testid="invite-code">
              {invite.short_code}
            </p>
            <label className={controls.label} htmlFor={`${id}-link`}>
              Or share this link
            </label>
            <div className={styles.linkRow}>
              <input
                id={`${id}-link`}
                ref={linkField}
                className={controls.input}
                readOnly
                value={link}
                onFocus={(e) => e.target.select()}
              />
              <button type="button" className={controls.secondary} onClick={() => void copy()}>
                {copied ? 'Copied!' : 'Copy'}
              </button>
            </div>
            {copyError !== null && (
              <p className={controls.error} role="alert">
                {copyError}
              </p>
            )}
            <p className={controls.muted}>Expires: {new Date(invite.expires_at).toLocaleString()}</p>
          </>
        )}
      </div>
      <div className={controls.actions}>
        <button type="button" className={controls.primary} onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
