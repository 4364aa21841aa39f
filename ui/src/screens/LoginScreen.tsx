import { type FormEvent, type KeyboardEvent, use, useId, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { changeServer } from '../api/server';
import { getAuthToken } from '../api/token';
import { useAuth } from '../auth/AuthProvider';
import { redirectAfterSignIn } from '../auth/redirect';
import { getApiBase } from '../lib/apiBase';
import styles from './LoginScreen.module.css';

type Mode = 'signin' | 'signup';

const TABS: ReadonlyArray<{ mode: Mode; label: string }> = [
  { mode: 'signin', label: 'Sign In' },
  { mode: 'signup', label: 'Create Account' },
];

function messageOf(err: unknown): string {
  return err instanceof Error && err.message.trim() !== '' ? err.message : 'Something went wrong';
}

interface Props {
  /** Settles once start-up has chosen the server; the screen waits for it. */
  apiBase?: Promise<string>;
}

/** Sign-in and account creation. */
export function LoginScreen({ apiBase }: Props) {
  if (apiBase !== undefined) use(apiBase);
  const { signIn, signUp, error: startupError, initAuth, isLoading } = useAuth();
  const navigate = useNavigate();
  const [params] = useSearchParams();

  const [mode, setMode] = useState<Mode>('signin');
  const [displayName, setDisplayName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const tabRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const id = useId();

  const selectTab = (next: Mode) => {
    setMode(next);
    setError(null);
  };

  // Arrow keys move between the two tabs; Tab goes on to the form.
  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight' && event.key !== 'Home' && event.key !== 'End') return;
    event.preventDefault();
    const last = TABS.length - 1;
    const next =
      event.key === 'Home' ? 0 : event.key === 'End' ? last : event.key === 'ArrowRight' ? (index === last ? 0 : index + 1) : index === 0 ? last : index - 1;
    const tab = TABS[next];
    if (tab === undefined) return;
    selectTab(tab.mode);
    tabRefs.current[next]?.focus();
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (email.trim() === '' || password === '') {
      setError('Enter your email and password');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (mode === 'signup') await signUp(email.trim(), password, displayName);
      else await signIn(email.trim(), password);
      void navigate(redirectAfterSignIn(params.get('redirect')), { replace: true });
    } catch (err) {
      setError(messageOf(err));
      setBusy(false);
    }
  };

  const creating = mode === 'signup';
  const panelId = `${id}-panel`;
  const tokenStored = getAuthToken() !== null;

  return (
    <main className={styles.page}>
      <div className={styles.card}>
        <h1 className={styles.title}>Vorlane</h1>
        <p className={styles.subtitle}>{creating ? 'Create your account' : 'Sign in to your studio'}</p>

        {startupError !== null && tokenStored && (
          <div className={styles.notice} role="status">
            <p>{startupError}</p>
            <div>
              <button type="button" className={styles.secondary} disabled={isLoading} onClick={() => void initAuth()}>
                {isLoading ? '...' : 'Try again'}
              </button>
            </div>
          </div>
        )}

        <div className={styles.tabs} role="tablist" aria-label="Account">
          {TABS.map((tab, index) => {
            const active = tab.mode === mode;
            return (
              <button
                key={tab.mode}
                ref={(el) => {
                  tabRefs.current[index] = el;
                }}
                type="button"
                role="tab"
                id={`${id}-tab-${tab.mode}`}
                aria-selected={active}
                aria-controls={panelId}
                tabIndex={active ? 0 : -1}
                className={`${styles.tab} ${active ? styles.tabActive : ''}`}
                onClick={() => selectTab(tab.mode)}
                onKeyDown={(event) => onTabKey(event, index)}
              >
                {tab.label}
              </button>
            );
          })}
        </div>

        <form
          id={panelId}
          role="tabpanel"
          aria-labelledby={`${id}-tab-${mode}`}
          className={styles.form}
          onSubmit={(event) => void submit(event)}
          noValidate
        >
          {creating && (
            <div className={styles.field}>
              <label className={styles.label} htmlFor={`${id}-name`}>
                Display Name
              </label>
              <input
                id={`${id}-name`}
                name="display_name"
                className={styles.input}
                autoComplete="nickname"
                value={displayName}
                onChange={(e) => setDisplayName(e.target.value)}
              />
            </div>
          )}
          <div className={styles.field}>
            <label className={styles.label} htmlFor={`${id}-email`}>
              Email
            </label>
            <input
              id={`${id}-email`}
              name="email"
              type="email"
              className={styles.input}
              autoComplete="email"
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </div>
          <div className={styles.field}>
            <label className={styles.label} htmlFor={`${id}-password`}>
              Password
            </label>
            <input
              id={`${id}-password`}
              name="password"
              type="password"
              className={styles.input}
              autoComplete={creating ? 'new-password' : 'current-password'}
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          {error !== null && (
            <p className={styles.error} role="alert">
              {error}
            </p>
          )}
          <button type="submit" className={styles.primary} disabled={busy} aria-busy={busy}>
            {busy ? '...' : creating ? 'Create Account' : 'Sign In'}
          </button>
        </form>

        <ServerSection
          onChanged={() => {
            // A stored sign-in belongs to a server: confirm it against the new one.
            if (getAuthToken() !== null) void initAuth();
          }}
        />
      </div>
    </main>
  );
}

/** The project server in use, and a way to choose another one. Collapsed at first. */
function ServerSection({ onChanged }: { onChanged: () => void }) {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState(() => getApiBase());
  const [address, setAddress] = useState(current);
  const [checking, setChecking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const id = useId();

  const toggle = () => {
    setOpen(!open);
    setAddress(current);
    setProblem(null);
    setSaved(false);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (checking) return;
    setChecking(true);
    setProblem(null);
    setSaved(false);
    const result = await changeServer(address);
    setChecking(false);
    if (!result.ok) {
      setProblem(result.error);
      return;
    }
    setCurrent(result.base);
    setAddress(result.base);
    setSaved(true);
    onChanged();
  };

  return (
    <section className={styles.server} aria-label="Server">
      <button
        type="button"
        className={styles.serverToggle}
        aria-expanded={open}
        aria-controls={`${id}-server`}
        onClick={toggle}
      >
        <span aria-hidden="true">{open ? '▾' : '▸'}</span>
        <span>Server:</span>
        <span className={styles.serverAddress} data-testid="current-server">
          {current}
        </span>
      </button>
      {open && (
        <form id={`${id}-server`} className={styles.serverForm} onSubmit={(event) => void submit(event)} noValidate>
          <div className={styles.field}>
            <label className={styles.label} htmlFor={`${id}-address`}>
              Server address
            </label>
            <input
              id={`${id}-address`}
              name="server"
              type="url"
              inputMode="url"
              className={styles.input}
              placeholder="https://studio.example.org"
              spellCheck={false}
              value={address}
              onChange={(e) => setAddress(e.target.value)}
            />
          </div>
          {problem !== null && (
            <p className={styles.error} role="alert">
              {problem}
            </p>
          )}
          {saved && (
            <p className={styles.status} role="status">
              Connected to {current}
            </p>
          )}
          <div className={styles.row}>
            <button type="submit" className={styles.secondary} disabled={checking} aria-busy={checking}>
              {checking ? 'Checking…' : 'Use this server'}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}
