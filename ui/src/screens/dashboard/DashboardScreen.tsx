import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { errorText } from '../../api/client';
import { listActivity, listMembers } from '../../api/endpoints';
import { projectsOrLastSeen } from '../../api/lastSeen';
import type { ActivityItem, Member, Project } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { Avatar } from '../../components/Avatar';
import { kilohertz, relativeTime } from '../../lib/format';
import controls from '../../styles/controls.module.css';
import { activityPhrase, activityUser, newestFirst } from './activity';
import { CreateProjectDialog } from './CreateProjectDialog';
import styles from './Dashboard.module.css';
import { JoinProjectDialog } from './JoinProjectDialog';

/** Per project; a list still loading is undefined, one that failed to load is empty. */
interface Details {
  members?: Member[];
  activity?: ActivityItem[];
}

type Listing =
  | { status: 'loading' }
  | { status: 'failed'; error: string }
  | { status: 'ready'; projects: Project[]; offline: boolean };

const CARD_ACTIVITY = 5;
const CARD_AVATARS = 4;
const RECENT_ITEMS = 5;
const MAX_COLLABORATORS = 8;

const projectPath = (id: string): string => `/projects/${encodeURIComponent(id)}`;

/** The project list with each project's members and latest activity. */
export function DashboardScreen() {
  const headingId = useId();
  const { user } = useAuth();
  const navigate = useNavigate();
  const [listing, setListing] = useState<Listing>({ status: 'loading' });
  const [details, setDetails] = useState<Record<string, Details>>({});
  const [dialog, setDialog] = useState<'create' | 'join' | null>(null);
  // Answers of an older load arriving after a newer one started are dropped.
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    const current = () => mine === generation.current;
    let projects: Project[];
    let offline: boolean;
    try {
      ({ value: projects, offline } = await projectsOrLastSeen());
    } catch (err) {
      if (current()) setListing({ status: 'failed', error: errorText(err, 'Failed to load projects') });
      return;
    }
    if (!current()) return;
    setListing({ status: 'ready', projects, offline });
    // Without the server there are no members or activity to ask for.
    if (offline) {
      setDetails(Object.fromEntries(projects.map((p) => [p.id, { members: [], activity: [] }])));
      return;
    }
    const update = (id: string, change: Details) => {
      if (current()) setDetails((all) => ({ ...all, [id]: { ...all[id], ...change } }));
    };
    for (const project of projects) {
      listMembers(project.id).then(
        (members) => update(project.id, { members }),
        (err: unknown) => {
          console.error(`Failed to load members for ${project.name}:`, err);
          update(project.id, { members: [] });
        },
      );
      listActivity(project.id, CARD_ACTIVITY).then(
        (activity) => update(project.id, { activity }),
        (err: unknown) => {
          console.error(`Failed to load activity for ${project.name}:`, err);
          update(project.id, { activity: [] });
        },
      );
    }
  }, []);

  useEffect(() => {
    void load();
    return () => {
      generation.current++;
    };
  }, [load]);

  const projects = listing.status === 'ready' ? listing.projects : [];
  const hasProjects = projects.length > 0;

  return (
    <main className={styles.page}>
      <header className={styles.header}>
        <h1 className={styles.title}>Projects</h1>
        {hasProjects && (
          <div className={styles.headerActions}>
            <button type="button" className={controls.secondary} onClick={() => setDialog('join')}>
              Join Project
            </button>
            <button type="button" className={controls.primary} onClick={() => setDialog('create')}>
              + New Project
            </button>
          </div>
        )}
      </header>

      {listing.status === 'loading' && <LoadingProjects />}

      {listing.status === 'failed' && (
        <div className={styles.failed}>
          <p className={controls.error} role="alert">
            {listing.error}
          </p>
          <button type="button" className={controls.secondary} onClick={() => void load()}>
            Try again
          </button>
        </div>
      )}

      {listing.status === 'ready' && listing.offline && (
        <div className={styles.failed}>
          <p className={controls.muted} role="status">
            The server cannot be reached. These are your projects as this computer last saw them; those you opened
            here before can be opened and recorded in.
          </p>
          <button type="button" className={controls.secondary} onClick={() => void load()}>
            Try again
          </button>
        </div>
      )}

      {listing.status === 'ready' && !hasProjects && (
        <section className={styles.empty} aria-labelledby={headingId}>
          <h2 id={headingId} className={styles.emptyTitle}>
            Get Started
          </h2>
          <p className={controls.muted}>Create a project to record in, or join one a bandmate invited you to.</p>
          <div className={styles.emptyActions}>
            <button type="button" className={controls.primary} onClick={() => setDialog('create')}>
              + Create New Project
            </button>
            <button type="button" className={controls.secondary} onClick={() => setDialog('join')}>
              Join with Invite Code
            </button>
          </div>
        </section>
      )}

      {hasProjects && (
        <div className={styles.layout}>
          <ul className={styles.grid} aria-label="Your projects">
            {projects.map((project) => (
              <li key={project.id}>
                <ProjectCard project={project} details={details[project.id]} isOwner={project.owner_id === user?.id} />
              </li>
            ))}
          </ul>
          <aside className={styles.sidebar}>
            <RecentActivity projects={projects} details={details} />
            <Collaborators projects={projects} details={details} />
          </aside>
        </div>
      )}

      {dialog === 'create' && (
        <CreateProjectDialog
          onClose={() => setDialog(null)}
          onCreated={(project) => {
            setDialog(null);
            void navigate(projectPath(project.id));
          }}
        />
      )}
      {dialog === 'join' && (
        <JoinProjectDialog
          onClose={() => setDialog(null)}
          onJoined={() => {
            setDialog(null);
            void load();
          }}
        />
      )}
    </main>
  );
}

function LoadingProjects() {
  return (
    <div className={styles.layout}>
      <div className={styles.grid} aria-busy="true">
        <p className={styles.loadingText} role="status">
          Loading projects...
        </p>
        {[0, 1, 2].map((n) => (
          <div key={n} className={`${styles.card} ${styles.skeleton}`} aria-hidden="true" />
        ))}
      </div>
      <div className={styles.sidebar} aria-hidden="true">
        <div className={`${styles.panel} ${styles.skeletonPanel}`} />
        <div className={`${styles.panel} ${styles.skeletonPanel}`} />
      </div>
    </div>
  );
}

function ProjectCard({ project, details, isOwner }: { project: Project; details: Details | undefined; isOwner: boolean }) {
  const members = details?.members;
  const latest = details?.activity === undefined ? undefined : newestFirst(details.activity)[0];
  const extra = members === undefined ? 0 : members.length - CARD_AVATARS;

  return (
    <Link to={projectPath(project.id)} className={styles.card} aria-label={project.name}>
      <span className={styles.cardTop}>
        <span className={styles.cardName}>{project.name}</span>
        <span className={`${styles.badge} ${isOwner ? styles.badgeOwner : ''}`}>{isOwner ? 'Owner' : 'Collaborator'}</span>
      </span>
      <span className={styles.cardMeta}>
        {`${project.bpm} BPM | ${project.time_sig} | ${kilohertz(project.sample_rate)} kHz`}
      </span>
      <span className={styles.cardMembers} data-testid="card-members">
        {members?.slice(0, CARD_AVATARS).map((member) => (
          <Avatar key={member.user_id} name={member.display_name} photoUrl={member.photo_url} accentColor={member.accent_color} size={26} />
        ))}
        {extra > 0 && <span className={styles.more}>+{extra}</span>}
      </span>
      <span className={styles.cardLatest} data-testid="card-latest">
        {details?.activity === undefined ? (
          '\u00a0'
        ) : latest === undefined ? (
          <span className={controls.muted}>No activity yet</span>
        ) : (
          <>
            <strong>{activityUser(latest)}</strong> {activityPhrase(latest)}
            <span className={styles.time}> · {relativeTime(latest.created_at)}</span>
          </>
        )}
      </span>
    </Link>
  );
}

interface Overview {
  projects: Project[];
  details: Record<string, Details>;
}

function RecentActivity({ projects, details }: Overview) {
  const headingId = useId();
  const loading = projects.some((p) => details[p.id]?.activity === undefined);
  const items = newestFirst(
    projects.flatMap((project) => (details[project.id]?.activity ?? []).map((item) => ({ ...item, project }))),
  ).slice(0, RECENT_ITEMS);

  return (
    <section className={styles.panel} aria-labelledby={headingId}>
      <h2 id={headingId} className={styles.panelTitle}>
        Recent Activity
      </h2>
      <ul className={styles.feed} aria-busy={loading}>
        {items.map((item, index) => (
          <li key={item.id ?? `${item.project.id}-${index}`} className={styles.feedItem}>
            <span aria-hidden="true">
              <Avatar name={activityUser(item)} accentColor={item.user_accent_color} size={24} />
            </span>
            <span className={styles.feedText}>
              <span>
                <strong>{activityUser(item)}</strong> {activityPhrase(item)}
              </span>
              <span className={styles.feedMeta}>
                {relativeTime(item.created_at)} · {item.project.name}
              </span>
            </span>
          </li>
        ))}
        {items.length === 0 && !loading && <li className={controls.muted}>No activity yet</li>}
      </ul>
    </section>
  );
}

function Collaborators({ projects, details }: Overview) {
  const headingId = useId();
  const seen = new Set<string>();
  const people: Member[] = [];
  for (const project of projects) {
    for (const member of details[project.id]?.members ?? []) {
      if (seen.has(member.user_id) || people.length >= MAX_COLLABORATORS) continue;
      seen.add(member.user_id);
      people.push(member);
    }
  }

  return (
    <section className={styles.panel} aria-labelledby={headingId}>
      <h2 id={headingId} className={styles.panelTitle}>
        Collaborators
      </h2>
      <ul className={styles.people}>
        {people.map((member) => (
          <li key={member.user_id}>
            <Link to={`/profiles/${encodeURIComponent(member.user_id)}`} className={styles.person}>
              <span aria-hidden="true">
                <Avatar name={member.display_name} photoUrl={member.photo_url} accentColor={member.accent_color} size={28} />
              </span>
              <span className={styles.personText}>
                <span className={styles.personName}>{member.display_name}</span>
                {member.primary_instrument !== null && member.primary_instrument !== '' && (
                  <span className={styles.feedMeta}>{member.primary_instrument}</span>
                )}
              </span>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}
