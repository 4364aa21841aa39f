import { type FormEvent, type KeyboardEvent, useCallback, useEffect, useId, useRef, useState } from 'react';
import { Link, useParams } from 'react-router';
import { ApiError, errorText } from '../../api/client';
import { projectOrLastSeen } from '../../api/lastSeen';
import { listActivity, listMembers, listRecentVault, postMessage, removeMember } from '../../api/endpoints';
import type { ActivityItem, Member, Project, VaultTake } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { Avatar } from '../../components/Avatar';
import { formatDuration, kilohertz, relativeTime } from '../../lib/format';
import controls from '../../styles/controls.module.css';
import { activityPhrase, activityUser, messageText } from '../dashboard/activity';
import { InviteDialog } from './InviteDialog';
import styles from './Project.module.css';
import { ProjectSettingsDialog } from './ProjectSettingsDialog';
import { useTakePreview } from './useTakePreview';

const FEED_ITEMS = 30;
const RECENT_TAKES = 5;
const MAX_MESSAGE = 2000;

const projectPath = (id: string, rest = ''): string => `/projects/${encodeURIComponent(id)}${rest}`;

/** The overview of one project: what happened, the latest takes and who is in it. */
export function ProjectScreen() {
  const { id = '' } = useParams();
  // A fresh overview per project: nothing of the previous one lingers while the next loads.
  return <ProjectOverview key={id} projectId={id} />;
}

interface RemoteList<T> {
  /** Null until the first answer. */
  items: T[] | null;
  error: string | null;
  reload: () => Promise<void>;
}

/** A list from the server, reloadable; an older answer arriving late is dropped. */
function useRemoteList<T>(fetcher: () => Promise<T[]>, fallback: string): RemoteList<T> {
  const [items, setItems] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const answer = await fetcher();
      if (mine !== generation.current) return;
      setItems(answer);
      setError(null);
    } catch (err) {
      if (mine === generation.current) setError(errorText(err, fallback));
    }
  }, [fetcher, fallback]);

  useEffect(() => {
    void reload();
    return () => {
      generation.current++;
    };
  }, [reload]);

  return { items, error, reload };
}

type Loading =
  | { status: 'loading' }
  | { status: 'failed'; error: string }
  | { status: 'ready'; project: Project; offline: boolean };

function loadFailure(err: unknown): string {
  if (err instanceof ApiError && (err.status === 404 || err.status === 403)) return 'This project could not be found.';
  return errorText(err, 'This project could not be loaded.');
}

function ProjectOverview({ projectId }: { projectId: string }) {
  const { user } = useAuth();
  const [loading, setLoading] = useState<Loading>({ status: 'loading' });
  const [dialog, setDialog] = useState<'settings' | 'invite' | null>(null);

  useEffect(() => {
    let alive = true;
    projectOrLastSeen(projectId).then(
      ({ value: project, offline }) => alive && setLoading({ status: 'ready', project, offline }),
      (err: unknown) => alive && setLoading({ status: 'failed', error: loadFailure(err) }),
    );
    return () => {
      alive = false;
    };
  }, [projectId]);

  const members = useRemoteList(
    useCallback(() => listMembers(projectId), [projectId]),
    'Failed to load collaborators',
  );
  const activity = useRemoteList(
    useCallback(() => listActivity(projectId, FEED_ITEMS), [projectId]),
    'Failed to load activity',
  );
  const takes = useRemoteList(
    useCallback(() => listRecentVault(projectId, RECENT_TAKES), [projectId]),
    'Failed to load takes',
  );

  if (loading.status === 'failed') {
    return (
      <main className={styles.page}>
        <div className={styles.unavailable}>
          <p className={styles.unavailableText} role="alert">
            {loading.error}
          </p>
          <Link to="/projects">Back to Projects</Link>
        </div>
      </main>
    );
  }

  const project = loading.status === 'ready' ? loading.project : null;
  const isOwner = project !== null && user !== null && project.owner_id === user.id;

  return (
    <main className={styles.page} aria-busy={project === null}>
      {project === null ? (
        <HeaderSkeleton />
      ) : (
        <ProjectHeader project={project} isOwner={isOwner} onSettings={() => setDialog('settings')} />
      )}
      {loading.status === 'ready' && loading.offline && (
        <p className={controls.muted} role="status">
          The server cannot be reached: this is the project as this computer last saw it. Its session opens with the
          takes kept here, and new takes upload once the server answers.
        </p>
      )}

      <div className={styles.layout}>
        <ActivityFeed projectId={projectId} activity={activity} />
        <div className={styles.side}>
          <RecentTakes takes={takes} />
          <Link to={projectPath(projectId, '/vault')} className={styles.vaultLink}>
            <span className={styles.vaultTitle}>Project Vault</span>
            <span className={controls.muted}>Browse all stems, takes, and downloads</span>
          </Link>
          <Collaborators
            projectId={projectId}
            project={project}
            isOwner={isOwner}
            members={members}
            onInvite={() => setDialog('invite')}
            onRemoved={() => void activity.reload()}
          />
        </div>
      </div>

      {dialog === 'settings' && project !== null && (
        <ProjectSettingsDialog
          project={project}
          onClose={() => setDialog(null)}
          onSaved={(saved) => {
            setLoading({ status: 'ready', project: saved, offline: false });
            setDialog(null);
          }}
        />
      )}
      {dialog === 'invite' && project !== null && (
        <InviteDialog projectId={project.id} projectName={project.name} onClose={() => setDialog(null)} />
      )}
    </main>
  );
}

function HeaderSkeleton() {
  return (
    <header className={styles.header} aria-hidden="true">
      <div className={styles.headerText}>
        <span className={`${styles.skeletonLine} ${styles.skeletonShort}`} />
        <span className={`${styles.skeletonLine} ${styles.skeletonTitle}`} />
        <span className={styles.skeletonLine} />
      </div>
    </header>
  );
}

function ProjectHeader({ project, isOwner, onSettings }: { project: Project; isOwner: boolean; onSettings: () => void }) {
  const facts = [`${project.bpm} BPM`, project.time_sig, `${kilohertz(project.sample_rate)} kHz`];
  if (project.key_signature !== null && project.key_signature !== '') facts.push(`Key: ${project.key_signature}`);
  return (
    <header className={styles.header}>
      <div className={styles.headerText}>
        <nav aria-label="Breadcrumb" className={styles.breadcrumb}>
          <Link to="/projects">Projects</Link>
          <span aria-hidden="true"> / </span>
          <span aria-current="page">{project.name}</span>
        </nav>
        <h1 className={styles.title}>{project.name}</h1>
        {project.description !== null && project.description !== '' && (
          <p className={styles.description}>{project.description}</p>
        )}
        <p className={styles.facts}>
          <span data-testid="project-facts">{facts.join(' • ')}</span>
          {project.genre !== null && project.genre !== '' && <span className={styles.genre}>{project.genre}</span>}
        </p>
      </div>
      <div className={styles.headerActions}>
        {isOwner && (
          <button type="button" className={controls.secondary} onClick={onSettings}>
            Project Settings
          </button>
        )}
        <Link to={projectPath(project.id, '/session')} className={`${controls.primary} ${styles.buttonLink}`}>
          Open Session
        </Link>
      </div>
    </header>
  );
}

function ActivityFeed({ projectId, activity }: { projectId: string; activity: RemoteList<ActivityItem> }) {
  const headingId = useId();
  const [comment, setComment] = useState('');
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);

  const send = async (event?: FormEvent<HTMLFormElement>) => {
    event?.preventDefault();
    const text = comment.trim();
    if (text === '' || sending) return;
    setSending(true);
    setSendError(null);
    try {
      await postMessage(projectId, text);
      setComment('');
      void activity.reload();
    } catch (err) {
      setSendError(errorText(err, 'Failed to send the comment'));
    } finally {
      setSending(false);
    }
  };

  // Enter sends; Shift+Enter starts a new line; Enter while composing text belongs to the input method.
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  };

  return (
    <section className={`${controls.card} ${styles.feedPanel}`} aria-labelledby={headingId}>
      <h2 id={headingId} className={styles.sectionTitle}>
        Recent Project Activity
      </h2>
      <form className={styles.commentBox} onSubmit={(event) => void send(event)}>
        <textarea
          className={`${controls.input} ${styles.commentInput}`}
          aria-label="Project note or comment"
          placeholder="Leave a project note or comment..."
          rows={2}
          maxLength={MAX_MESSAGE}
          readOnly={sending}
          value={comment}
          onChange={(e) => setComment(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="submit"
          className={`${controls.primary} ${styles.sendButton}`}
          aria-label="Send"
          disabled={sending || comment.trim() === ''}
          aria-busy={sending}
        >
          <span aria-hidden="true">➤</span>
        </button>
      </form>
      {sendError !== null && (
        <p className={`${controls.error} ${styles.inlineError}`} role="alert">
          {sendError}
        </p>
      )}

      {activity.error !== null && activity.items === null && (
        <p className={controls.error} role="alert">
          {activity.error}
        </p>
      )}
      <ul className={styles.feed} aria-busy={activity.items === null} data-testid="project-feed">
        {activity.items === null && activity.error === null && <SkeletonRows count={4} />}
        {activity.items?.length === 0 && <li className={controls.muted}>Nothing has happened here yet</li>}
        {activity.items?.map((item, index) => (
          <li key={item.id ?? index} className={styles.feedItem}>
            <span aria-hidden="true">
              <Avatar name={activityUser(item)} accentColor={item.user_accent_color} size={28} />
            </span>
            {messageText(item) !== '' ? (
              <div className={styles.feedBody}>
                <blockquote className={styles.quote}>“{messageText(item)}”</blockquote>
                <span className={styles.feedMeta}>
                  {activityUser(item)} · {relativeTime(item.created_at)}
                </span>
              </div>
            ) : (
              <div className={styles.feedBody}>
                <span>
                  <strong>{activityUser(item)}</strong> {activityPhrase(item)}
                </span>
                <span className={styles.feedMeta}>{relativeTime(item.created_at)}</span>
              </div>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

function SkeletonRows({ count }: { count: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, n) => (
        <li key={n} className={styles.skeletonRow} aria-hidden="true" />
      ))}
    </>
  );
}

function RecentTakes({ takes }: { takes: RemoteList<VaultTake> }) {
  const headingId = useId();
  const preview = useTakePreview();
  return (
    <section className={controls.card} aria-labelledby={headingId}>
      <h2 id={headingId} className={styles.sectionTitle}>
        Recent Takes
      </h2>
      {preview.error !== null && (
        <p className={`${controls.error} ${styles.inlineError}`} role="alert">
          {preview.error}
        </p>
      )}
      {takes.error !== null && takes.items === null && (
        <p className={controls.error} role="alert">
          {takes.error}
        </p>
      )}
      <ul className={styles.takes} aria-busy={takes.items === null}>
        {takes.items === null && takes.error === null && <SkeletonRows count={3} />}
        {takes.items?.length === 0 && <li className={controls.muted}>No takes yet</li>}
        {takes.items?.map((take) => {
          const active = preview.activeId === take.id;
          return (
            <li key={take.id} className={styles.take}>
              <button
                type="button"
                className={`${styles.playButton} ${active ? styles.playing : ''}`}
                aria-label={`${active ? 'Pause' : 'Play'} ${take.track_name}`}
                onClick={() => preview.toggle(take)}
              >
                <span aria-hidden="true">{active ? '❚❚' : '▶'}</span>
              </button>
              <span className={styles.takeName}>{take.track_name}</span>
              <span className={styles.takeMeta}>
                {relativeTime(take.recorded_at)} · {formatDuration(take.duration_ms)}
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

interface CollaboratorsProps {
  projectId: string;
  project: Project | null;
  isOwner: boolean;
  members: RemoteList<Member>;
  onInvite: () => void;
  /** The removal shows in the activity feed. */
  onRemoved: () => void;
}

function Collaborators({ projectId, project, isOwner, members, onInvite, onRemoved }: CollaboratorsProps) {
  const headingId = useId();
  const [removing, setRemoving] = useState<string | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);

  const remove = async (member: Member) => {
    if (!window.confirm(`Remove ${member.display_name} from this project?`)) return;
    setRemoving(member.user_id);
    setRemoveError(null);
    try {
      await removeMember(projectId, member.user_id);
      onRemoved();
      await members.reload();
    } catch (err) {
      setRemoveError(errorText(err, `Failed to remove ${member.display_name}`));
    } finally {
      setRemoving(null);
    }
  };

  return (
    <section className={controls.card} aria-labelledby={headingId}>
      <div className={styles.sectionHead}>
        <h2 id={headingId} className={styles.sectionTitle}>
          Active Collaborators
        </h2>
        <button type="button" className={controls.ghost} onClick={onInvite} disabled={project === null}>
          + Invite Team
        </button>
      </div>
      {(removeError ?? (members.items === null ? members.error : null)) !== null && (
        <p className={`${controls.error} ${styles.inlineError}`} role="alert">
          {removeError ?? members.error}
        </p>
      )}
      <ul className={styles.members} aria-busy={members.items === null}>
        {members.items === null && members.error === null && <SkeletonRows count={2} />}
        {members.items?.map((member) => {
          const removable = isOwner && member.role !== 'owner' && member.user_id !== project?.owner_id;
          return (
            <li key={member.user_id} className={styles.member}>
              <Link to={`/profiles/${encodeURIComponent(member.user_id)}`} className={styles.memberLink}>
                <span aria-hidden="true">
                  <Avatar name={member.display_name} photoUrl={member.photo_url} accentColor={member.accent_color} size={34} />
                </span>
                <span className={styles.memberText}>
                  <span className={styles.memberName}>{member.display_name}</span>
                  <span className={styles.feedMeta}>
                    {member.role === 'owner' ? 'Owner' : 'Collaborator'}
                    {member.primary_instrument !== null && member.primary_instrument !== '' && ` · ${member.primary_instrument}`}
                  </span>
                </span>
              </Link>
              {removable && (
                <button
                  type="button"
                  className={controls.ghost}
                  aria-label={`Remove ${member.display_name}`}
                  disabled={removing !== null}
                  onClick={() => void remove(member)}
                >
                  Remove
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
