import { useCallback, useEffect, useId, useMemo, useState } from 'react';
import { Link, useParams } from 'react-router';
import { errorText } from '../../api/client';
import { getProject, listMembers, listVault } from '../../api/endpoints';
import type { Member, Project, VaultTake } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { useFleetingText } from '../../components/useFleetingText';
import { beatsPerBar, kilohertz, vaultFileName } from '../../lib/format';
import { hasNative, invoke } from '../../lib/native';
import controls from '../../styles/controls.module.css';
import { startTransferProgress } from '../../transfers';
import { groupVault, type SessionGroup, sessionLabel, trackLabel } from './grouping';
import { TakeRow } from './TakeRow';
import { usePreview } from './usePreview';
import { reasonOf, type TakeExports, useTakeExports } from './useTakeExports';
import styles from './VaultScreen.module.css';

type Load =
  | { state: 'loading' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; project: Project; takes: VaultTake[] | null; vaultError: string | null; members: Member[] };

const FOLDER_ERROR_MS = 4000;

/** The project's take vault at /projects/:id/vault. */
export function VaultScreen() {
  const { id } = useParams();
  // A new project starts from a clean screen rather than showing the last one's takes.
  return <Vault key={id ?? ''} projectId={id ?? ''} />;
}

function Vault({ projectId }: { projectId: string }) {
  const { user } = useAuth();
  const native = hasNative();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [projectRoot, setProjectRoot] = useState<string | null>(null);
  const project = load.state === 'ready' ? load.project : null;
  const exports = useTakeExports(project, user?.id ?? null);
  const { setLocalIds } = exports;
  const preview = usePreview();

  useEffect(() => startTransferProgress(), []);

  useEffect(() => {
    let live = true;
    void (async () => {
      const [projectResult, vaultResult, membersResult] = await Promise.allSettled([
        getProject(projectId),
        listVault(projectId),
        listMembers(projectId),
      ]);
      if (!live) return;
      if (projectResult.status === 'rejected') {
        setLoad({ state: 'failed', message: errorText(projectResult.reason, 'The project could not be loaded') });
        return;
      }
      if (membersResult.status === 'rejected') console.log('[vault] members not loaded:', membersResult.reason);
      setLoad({
        state: 'ready',
        project: projectResult.value,
        takes: vaultResult.status === 'fulfilled' ? (vaultResult.value ?? []) : null,
        vaultError: vaultResult.status === 'rejected' ? errorText(vaultResult.reason, 'The takes could not be loaded') : null,
        members: membersResult.status === 'fulfilled' ? (membersResult.value ?? []) : [],
      });
    })();
    return () => {
      live = false;
    };
  }, [projectId, attempt]);

  useEffect(() => {
    if (!native) return;
    let live = true;
    invoke<unknown>('list_local_take_ids', { projectId }).then(
      (ids) => {
        if (live && Array.isArray(ids)) setLocalIds(ids.filter((x): x is string => typeof x === 'string'));
      },
      (err: unknown) => console.log('[vault] local takes not listed:', err),
    );
    invoke<{ project_root?: unknown } | null>('get_app_settings').then(
      (settings) => {
        const root = settings?.project_root;
        if (live) setProjectRoot(typeof root === 'string' && root.trim() !== '' ? root : null);
      },
      (err: unknown) => console.log('[vault] settings not read:', err),
    );
    return () => {
      live = false;
    };
  }, [native, projectId, setLocalIds]);

  if (load.state === 'failed') {
    return (
      <main className={styles.page}>
        <div className={styles.inner}>
          <div className={`${controls.card} ${styles.failed}`} role="alert">
            <h1 className={styles.failedTitle}>Could not open this vault</h1>
            <p className={controls.muted}>{load.message}</p>
            <Link to="/projects">Back to Projects</Link>
          </div>
        </div>
      </main>
    );
  }

  return (
    <main className={styles.page} aria-busy={load.state === 'loading'}>
      <div className={styles.inner}>
        <VaultHeader project={project} projectId={projectId} canOpenFolder={native && projectRoot !== null} />
        {load.state === 'loading' ? (
          <SkeletonList />
        ) : load.takes === null ? (
          <div className={styles.empty} role="alert">
            <p className={styles.emptyTitle}>The takes could not be loaded</p>
            <p className={controls.muted}>{load.vaultError}</p>
            <button type="button" className={controls.secondary} onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        ) : load.takes.length === 0 ? (
          <div className={styles.empty}>
            <p className={styles.emptyTitle}>No takes found</p>
            <p className={controls.muted}>Record something to see it here.</p>
          </div>
        ) : (
          <SessionList
            project={load.project}
            takes={load.takes}
            members={load.members}
            native={native}
            exports={exports}
            preview={preview}
          />
        )}
      </div>
    </main>
  );
}

function VaultHeader({ project, projectId, canOpenFolder }: { project: Project | null; projectId: string; canOpenFolder: boolean }) {
  const [opening, setOpening] = useState(false);
  const [folderError, setFolderError] = useFleetingText(FOLDER_ERROR_MS);

  const openFolder = async () => {
    setOpening(true);
    setFolderError(null);
    try {
      const path = await invoke<string>('get_recording_dir', { projectId });
      await invoke('reveal_in_file_browser', { path });
    } catch (err) {
      setFolderError(reasonOf(err, 'The folder could not be opened'));
    } finally {
      setOpening(false);
    }
  };

  return (
    <header className={styles.header}>
      <div className={styles.headerText}>
        <nav className={styles.breadcrumb} aria-label="Breadcrumb">
          <Link to="/projects">Projects</Link>
          <span aria-hidden="true">/</span>
          {project === null ? (
            <span className={`${styles.skeleton} ${styles.skeletonCrumb}`} />
          ) : (
            <Link to={`/projects/${encodeURIComponent(projectId)}`}>{project.name}</Link>
          )}
        </nav>
        <h1 className={styles.title}>
          {project === null ? <span className={`${styles.skeleton} ${styles.skeletonTitle}`} /> : `${project.name} — Vault`}
        </h1>
        <p className={styles.meta}>
          {project === null ? (
            <span className={`${styles.skeleton} ${styles.skeletonMeta}`} />
          ) : (
            `${project.bpm} BPM • ${project.time_sig} • ${kilohertz(project.sample_rate)} kHz`
          )}
        </p>
      </div>
      {canOpenFolder && (
        <div className={styles.headerActions}>
          <button type="button" className={controls.secondary} disabled={opening} onClick={() => void openFolder()}>
            Open Folder
          </button>
          {folderError !== null && (
            <span className={styles.folderError} role="alert">
              {folderError}
            </span>
          )}
        </div>
      )}
    </header>
  );
}

function SkeletonList() {
  return (
    <div aria-hidden="true">
      {[0, 1].map((group) => (
        <section key={group} className={styles.session}>
          <div className={styles.sessionHeader}>
            <span className={`${styles.skeleton} ${styles.skeletonSession}`} />
          </div>
          <ul className={styles.rows}>
            {[0, 1, 2].map((row) => (
              <li key={row} className={`${styles.row} ${styles.skeletonRow}`}>
                <span className={`${styles.skeleton} ${styles.skeletonPlay}`} />
                <span className={`${styles.skeleton} ${styles.skeletonLine}`} />
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

interface SessionListProps {
  project: Project;
  takes: VaultTake[];
  members: Member[];
  native: boolean;
  exports: TakeExports;
  preview: ReturnType<typeof usePreview>;
}

function SessionList({ project, takes, members, native, exports, preview }: SessionListProps) {
  const groups = useMemo(() => groupVault(takes), [takes]);
  const memberById = useMemo(() => new Map(members.map((m) => [m.user_id, m])), [members]);
  const perBar = beatsPerBar(project.time_sig);

  const fileNameOf = useCallback(
    (take: VaultTake, sessionNumber: number) =>
      vaultFileName({
        projectName: project.name,
        trackName: trackLabel(take.track_name),
        sessionNumber,
        startFrame: take.start_frame,
        sampleRate: take.sample_rate,
        bpm: project.bpm,
        beatsPerBar: perBar,
        compPass: take.comp_pass,
      }),
    [project.name, project.bpm, perBar],
  );

  return (
    <div>
      {groups.map((group) => (
        <SessionSection
          key={group.key}
          group={group}
          fileNameOf={fileNameOf}
          memberById={memberById}
          native={native}
          exports={exports}
          preview={preview}
        />
      ))}
    </div>
  );
}

const dateFormat: Intl.DateTimeFormatOptions = { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' };

function dateText(iso: string): string {
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? '' : at.toLocaleDateString(undefined, dateFormat);
}

const countText = (n: number): string => `${n} ${n === 1 ? 'take' : 'takes'}`;

interface SessionSectionProps {
  group: SessionGroup;
  fileNameOf: (take: VaultTake, sessionNumber: number) => string;
  memberById: ReadonlyMap<string, Member>;
  native: boolean;
  exports: TakeExports;
  preview: ReturnType<typeof usePreview>;
}

function SessionSection({ group, fileNameOf, memberById, native, exports, preview }: SessionSectionProps) {
  const [open, setOpen] = useState(true);
  const [running, setRunning] = useState(false);
  const [groupError, setGroupError] = useState<string | null>(null);
  const bodyId = useId();
  const missing = group.takes.some((take) => !exports.localIds.has(take.id));

  const downloadAll = async () => {
    setRunning(true);
    setGroupError(null);
    const outcome = await exports.exportMissing(group.takes);
    setRunning(false);
    if (!outcome.ok) {
      const failed = group.takes.find((take) => take.id === outcome.takeId);
      const name = failed === undefined ? 'a take' : fileNameOf(failed, group.number);
      setGroupError(`Could not download ${name}: ${outcome.reason}`);
    }
  };

  return (
    <section className={styles.session} aria-label={sessionLabel(group.number)}>
      <div className={styles.sessionHeader}>
        <button
          type="button"
          className={styles.toggle}
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={() => setOpen(!open)}
        >
          <span className={styles.chevron} aria-hidden="true">
            {open ? '▾' : '▸'}
          </span>
          <span className={styles.sessionName}>{sessionLabel(group.number)}</span>
          <span className={styles.sessionDate}>{dateText(group.startedAt)}</span>
          <span className={styles.count}>{countText(group.takes.length)}</span>
        </button>
        {native && missing && (
          <button type="button" className={controls.secondary} disabled={running} onClick={() => void downloadAll()}>
            {running ? 'Downloading...' : 'Download All'}
          </button>
        )}
      </div>
      {groupError !== null && (
        <p className={styles.groupError} role="alert">
          {groupError}
        </p>
      )}
      <div id={bodyId} hidden={!open}>
        {group.tracks.map((track) => (
          <div key={track.name} className={styles.track}>
            <div className={styles.trackHeader}>
              <h3 className={styles.trackName}>{track.name}</h3>
              <span className={styles.count}>{countText(track.takes.length)}</span>
            </div>
            <ul className={styles.rows}>
              {track.takes.map((take) => (
                <TakeRow
                  key={take.id}
                  take={take}
                  fileName={fileNameOf(take, group.number)}
                  member={take.user_id != null ? memberById.get(take.user_id) : undefined}
                  playing={preview.activeId === take.id}
                  previewError={preview.error?.takeId === take.id ? preview.error.message : null}
                  onTogglePreview={() => preview.toggle(take.id)}
                  canDownload={native}
                  local={exports.localIds.has(take.id)}
                  busy={exports.busyIds.has(take.id)}
                  downloadError={exports.errors[take.id] ?? null}
                  onDownload={() => void exports.exportTake(take)}
                />
              ))}
            </ul>
          </div>
        ))}
      </div>
    </section>
  );
}
