import { useEffect, useState } from 'react';
import { Link, useParams } from 'react-router';
import { ApiError, errorText } from '../../api/client';
import { getUserProfile, listCredits } from '../../api/endpoints';
import type { Credit, Profile } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { Avatar } from '../../components/Avatar';
import controls from '../../styles/controls.module.css';
import styles from './ProfileView.module.css';

type Load =
  | { state: 'loading' }
  | { state: 'missing' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; profile: Profile; credits: Credit[] | null };

/** "1 session", "3 sessions". */
function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** A musician's profile and their credits on projects the viewer shares with them. */
export function ProfileViewScreen() {
  const { id = '' } = useParams();
  const { user } = useAuth();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    // The credits are secondary: the profile shows even when they fail.
    void Promise.allSettled([getUserProfile(id), listCredits(id)]).then(([profile, credits]) => {
      if (!current) return;
      if (profile.status === 'rejected') {
        const err: unknown = profile.reason;
        setLoad(err instanceof ApiError && err.status === 404 ? { state: 'missing' } : { state: 'failed', message: errorText(err) });
        return;
      }
      setLoad({ state: 'ready', profile: profile.value, credits: credits.status === 'fulfilled' ? credits.value : null });
    });
    return () => {
      current = false;
    };
  }, [id, attempt]);

  return (
    <main className={styles.page}>
      <div className={styles.column}>
        {load.state === 'loading' && (
          <div className={`${controls.card} ${styles.header}`} aria-busy="true">
            <span className={styles.boneAvatar} aria-hidden="true" />
            <p className={controls.muted} role="status">
              Loading profile...
            </p>
          </div>
        )}
        {load.state === 'missing' && (
          <div className={controls.card}>
            <p className={styles.notice}>This profile could not be found.</p>
          </div>
        )}
        {load.state === 'failed' && (
          <div className={controls.card} role="alert">
            <p className={styles.notice}>This profile could not be loaded.</p>
            <p className={controls.muted}>{load.message}</p>
            <button type="button" className={controls.secondary} onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        )}
        {load.state === 'ready' && <ProfileDetails profile={load.profile} credits={load.credits} own={user !== null && user.id === id} />}
      </div>
    </main>
  );
}

function ProfileDetails({ profile, credits, own }: { profile: Profile; credits: Credit[] | null; own: boolean }) {
  const instruments = profile.additional_instruments.filter((i) => i !== profile.primary_instrument);
  return (
    <>
      <section className={`${controls.card} ${styles.header}`}>
        <Avatar name={profile.display_name} photoUrl={profile.photo_url} accentColor={profile.accent_color} size={96} />
        <div className={styles.identity}>
          <h1 className={styles.name}>{profile.display_name}</h1>
          {profile.location !== null && <p className={controls.muted}>{profile.location}</p>}
          {profile.primary_instrument !== null && (
            <p className={styles.primary} style={profile.accent_color !== null ? { color: profile.accent_color } : undefined}>
              {profile.primary_instrument}
            </p>
          )}
        </div>
        {own && (
          <Link className={`${controls.secondary} ${styles.edit}`} to="/profile">
            Edit Profile
          </Link>
        )}
      </section>

      {(profile.bio !== null || instruments.length > 0 || profile.roles.length > 0) && (
        <section className={controls.card}>
          {profile.bio !== null && <p className={styles.bio}>{profile.bio}</p>}
          <TagList title="Also Plays" items={instruments} />
          <TagList title="Studio Roles" items={profile.roles} />
        </section>
      )}

      <section className={controls.card} aria-labelledby="profile-credits">
        <h2 id="profile-credits" className={styles.sectionTitle}>
          Credits
        </h2>
        {credits === null ? (
          <p className={controls.muted}>The credits could not be loaded.</p>
        ) : credits.length === 0 ? (
          <p className={controls.muted}>No credits yet</p>
        ) : (
          <ul className={styles.credits}>
            {credits.map((credit) => (
              <li key={credit.project_id} className={styles.credit}>
                <Link to={`/projects/${encodeURIComponent(credit.project_id)}`} className={styles.project}>
                  {credit.project_name}
                </Link>
                <span className={styles.role}>{credit.role}</span>
                <span className={controls.muted}>{counted(credit.session_count, 'session', 'sessions')}</span>
                <span className={controls.muted}>{counted(credit.take_count, 'take', 'takes')}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}

function TagList({ title, items }: { title: string; items: readonly string[] }) {
  if (items.length === 0) return null;
  return (
    <div className={styles.tagBlock}>
      <h2 className={styles.tagTitle}>{title}</h2>
      <ul className={styles.tags}>
        {items.map((item) => (
          <li key={item} className={styles.tag}>
            {item}
          </li>
        ))}
      </ul>
    </div>
  );
}
