import { use, useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ApiError, errorText } from '../../api/client';
import { acceptInvite, getInvite } from '../../api/endpoints';
import type { InviteInfo } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { loginPathFor } from '../../auth/redirect';
import styles from './InviteScreen.module.css';

type Load =
  | { state: 'loading' }
  | { state: 'invalid' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; invite: InviteInfo };

/** 404: no such invite; 410: it has expired. Anything else may pass on a second try. */
const GONE = new Set([404, 410]);

function hasExpired(invite: InviteInfo, now: number): boolean {
  const at = Date.parse(invite.expires_at);
  return !Number.isNaN(at) && at <= now;
}

function localDateTime(iso: string): string | null {
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? null : at.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

function loadFailureText(err: unknown): string {
  if (err instanceof ApiError) return `The server could not show this invite (${err.status}): ${errorText(err, 'no details')}`;
  return 'Could not reach the server to load this invite. Check your connection, then try again.';
}

interface Props {
  /** Settles once start-up has chosen the server; nothing is asked before. */
  apiBase?: Promise<string>;
}

/** Where an invitation link leads: who invited, to which project, and joining it. */
export function InviteScreen({ apiBase }: Props) {
  if (apiBase !== undefined) use(apiBase);
  const { token = '' } = useParams();
  const { isAuthenticated, isLoading: authLoading } = useAuth();
  const navigate = useNavigate();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [joining, setJoining] = useState(false);
  const [joinError, setJoinError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    getInvite(token).then(
      (invite) => {
        if (current) setLoad(hasExpired(invite, Date.now()) ? { state: 'invalid' } : { state: 'ready', invite });
      },
      (err: unknown) => {
        if (!current) return;
        setLoad(err instanceof ApiError && GONE.has(err.status) ? { state: 'invalid' } : { state: 'failed', message: loadFailureText(err) });
      },
    );
    return () => {
      current = false;
    };
  }, [token, attempt]);

  const join = async () => {
    if (joining) return;
    if (!isAuthenticated) {
      void navigate(loginPathFor(`/invites/${encodeURIComponent(token)}`));
      return;
    }
    setJoining(true);
    setJoinError(null);
    try {
      const accepted = await acceptInvite(token);
      const projectId = accepted?.project_id;
      void navigate(typeof projectId === 'string' && projectId !== '' ? `/projects/${encodeURIComponent(projectId)}` : '/projects', {
        replace: true,
      });
    } catch (err) {
      setJoinError(errorText(err, 'Failed to accept invite'));
      setJoining(false);
    }
  };

  const expires = load.state === 'ready' ? localDateTime(load.invite.expires_at) : null;

  return (
    <main className={styles.page}>
      <div className={styles.card}>
        <h1 className={styles.title}>Vorlane</h1>

        {load.state === 'loading' && (
          <p className={styles.status} role="status">
            Loading invite...
          </p>
        )}

        {load.state === 'invalid' && (
          <p className={styles.status} role="alert">
            This invite is invalid or has expired.
          </p>
        )}

        {load.state === 'failed' && (
          <div className={styles.problem} role="alert">
            <p>{load.message}</p>
            <button type="button" className={styles.secondary} onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        )}

        {load.state === 'ready' && (
          <>
            <p className={styles.invitedBy}>{load.invite.invited_by} invited you to join</p>
            <p className={styles.project}>{load.invite.project_name}</p>
            {expires !== null && <p className={styles.expires}>Expires: {expires}</p>}
            {joinError !== null && (
              <p className={styles.error} role="alert">
                {joinError}
              </p>
            )}
            {/* Until sign-in is known the button waits, reading as it most likely will. */}
            <button
              type="button"
              className={styles.primary}
              disabled={authLoading || joining}
              aria-busy={joining}
              onClick={() => void join()}
            >
              {joining ? 'Joining...' : authLoading || isAuthenticated ? 'Join Project' : 'Sign in to Join'}
            </button>
          </>
        )}
      </div>
    </main>
  );
}
