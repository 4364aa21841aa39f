import { useEffect, useId, useRef, useState } from 'react';
import { Link, NavLink, useLocation, useNavigate } from 'react-router';
import { getProfile } from '../api/endpoints';
import type { Profile } from '../api/types';
import { useAuth } from '../auth/AuthProvider';
import { Avatar } from '../components/Avatar';
import { useSettingsDialog } from '../settings/store';
import { selectUploadFraction, uploadQueueState, useUploadCounts } from '../upload/queue';
import styles from './NavBar.module.css';

/** "Uploading ({n})" and "{n} failed" while the user's takes are on their way, with the moving file's progress. */
function UploadCounts() {
  const { uploading, failed } = useUploadCounts();
  const fraction = uploadQueueState(selectUploadFraction);
  return (
    <span className={styles.uploads} role="status" aria-live="polite">
      {uploading > 0 && (
        <span className={styles.uploading}>
          {`Uploading (${uploading})`}
          {fraction !== null && (
            <progress className={styles.progress} max={1} value={fraction} aria-label="Upload progress">
              {`${Math.floor(fraction * 100)}%`}
            </progress>
          )}
        </span>
      )}
      {failed > 0 && <span className={styles.failed}>{`${failed} failed`}</span>}
    </span>
  );
}

function GearIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </svg>
  );
}

/** The avatar's menu: "Profile", "Settings", "Sign Out". Arrow keys move inside it, Escape closes it. */
function AccountMenu({ profile, fallbackName }: { profile: Profile | null; fallbackName: string }) {
  const [open, setOpen] = useState(false);
  const menuId = useId();
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const navigate = useNavigate();
  const { signOut } = useAuth();
  const showSettings = useSettingsDialog((s) => s.show);

  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const outside = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node) && !button.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  const choose = (action: () => void) => {
    setOpen(false);
    button.current?.focus();
    action();
  };

  const onMenuKey = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => {
      event.preventDefault();
      items[(to + items.length) % items.length]?.focus();
    };
    if (event.key === 'ArrowDown') move(at + 1);
    else if (event.key === 'ArrowUp') move(at - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(items.length - 1);
    else if (event.key === 'Escape' || event.key === 'Tab') {
      if (event.key === 'Escape') event.preventDefault();
      setOpen(false);
      button.current?.focus();
    }
  };

  const name = profile?.display_name ?? fallbackName;
  return (
    <div className={styles.account}>
      <button
        ref={button}
        type="button"
        className={styles.avatarButton}
        aria-label="Account"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen((was) => !was)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <Avatar name={name} photoUrl={profile?.photo_url} accentColor={profile?.accent_color} size={30} />
      </button>
      {open && (
        <div ref={menu} id={menuId} className={styles.menu} role="menu" aria-label="Account" onKeyDown={onMenuKey}>
          <p className={styles.menuName}>{name}</p>
          <button type="button" role="menuitem" tabIndex={-1} className={styles.menuItem} onClick={() => choose(() => void navigate('/profile'))}>
            Profile
          </button>
          <button type="button" role="menuitem" tabIndex={-1} className={styles.menuItem} onClick={() => choose(showSettings)}>
            Settings
          </button>
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={styles.menuItem}
            onClick={() =>
              choose(() => {
                signOut();
                void navigate('/login', { replace: true });
              })
            }
          >
            Sign Out
          </button>
        </div>
      )}
    </div>
  );
}

/** The bar above every signed-in screen. */
export function NavBar() {
  const { user } = useAuth();
  const location = useLocation();
  const showSettings = useSettingsDialog((s) => s.show);
  const [profile, setProfile] = useState<Profile | null>(null);
  const onProfilePage = location.pathname === '/profile';

  // Read again on leaving the profile editor, where the name and photo may have changed.
  useEffect(() => {
    if (user === null || onProfilePage) return;
    let live = true;
    getProfile().then(
      (p) => live && setProfile(p),
      (err: unknown) => console.error('Failed to load profile:', err),
    );
    return () => {
      live = false;
    };
  }, [user, onProfilePage]);

  const fallbackName = user?.user_metadata?.display_name ?? user?.email ?? '';
  const linkClass = ({ isActive }: { isActive: boolean }) => `${styles.link} ${isActive ? styles.active : ''}`;
  return (
    <header className={styles.bar}>
      <Link to="/projects" className={styles.brand}>
        Vorlane
      </Link>
      <nav className={styles.links} aria-label="Main">
        <NavLink to="/projects" className={({ isActive }) => linkClass({ isActive: isActive || location.pathname === '/' })}>
          Home
        </NavLink>
        <NavLink to="/profile" className={linkClass}>
          Profile
        </NavLink>
      </nav>
      <UploadCounts />
      <button type="button" className={styles.iconButton} aria-label="Settings" title="Settings" onClick={showSettings}>
        <GearIcon />
      </button>
      <AccountMenu profile={profile} fallbackName={fallbackName} />
    </header>
  );
}
