import { type ChangeEvent, type FormEvent, useCallback, useEffect, useId, useRef, useState } from 'react';
import { Link } from 'react-router';
import { ApiError, errorText } from '../../api/client';
import { type ProfileForm, getProfile, profileUpdateFromForm, updateProfile, uploadProfilePhoto } from '../../api/endpoints';
import type { Profile } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { Avatar } from '../../components/Avatar';
import { Field } from '../../components/Field';
import controls from '../../styles/controls.module.css';
import styles from './ProfileEditor.module.css';
import {
  ACCENT_COLORS,
  INSTRUMENTS,
  MAX_CHARS,
  MAX_PHOTO_BYTES,
  PHOTO_TYPES,
  STUDIO_ROLES,
  formChanges,
  formFromProfile,
  photoRefusal,
  withStored,
} from './profileChoices';
import { useTimedMessage } from './useTimedMessage';

const SAVED_MS = 2000;
const FAILURE_MS = 4000;

type Load = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; profile: Profile };

/** Statuses whose answer text tells the user what to correct. */
const CORRECTABLE = new Set([400, 413, 422]);

function correctableText(err: unknown): string | null {
  return err instanceof ApiError && CORRECTABLE.has(err.status) && err.body.trim() !== '' ? err.body.trim() : null;
}

/** The signed-in user's own profile, to edit. */
export function ProfileEditorScreen() {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    getProfile().then(
      (profile) => current && setLoad({ state: 'ready', profile }),
      (err: unknown) => current && setLoad({ state: 'failed', message: errorText(err) }),
    );
    return () => {
      current = false;
    };
  }, [attempt]);

  return (
    <main className={styles.page}>
      <div className={styles.column}>
        <h1 className={styles.title}>Profile</h1>
        {load.state === 'loading' && <EditorSkeleton />}
        {load.state === 'failed' && (
          <div className={controls.card} role="alert">
            <p className={styles.problemTitle}>Your profile could not be loaded.</p>
            <p className={controls.muted}>{load.message}</p>
            <button type="button" className={controls.secondary} onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        )}
        {load.state === 'ready' && <Editor initial={load.profile} />}
      </div>
    </main>
  );
}

// Shaped like the form, so nothing moves when the profile arrives.
function EditorSkeleton() {
  return (
    <div className={styles.skeleton} aria-busy="true" data-testid="profile-skeleton">
      <span className={styles.srOnly} role="status">
        Loading profile...
      </span>
      <div className={`${controls.card} ${styles.photoRow}`} aria-hidden="true">
        <span className={`${styles.bone} ${styles.boneAvatar}`} />
        <span className={`${styles.bone} ${styles.boneButton}`} />
      </div>
      <div className={controls.card} aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className={controls.field}>
            <span className={`${styles.bone} ${styles.boneLabel}`} />
            <span className={`${styles.bone} ${styles.boneInput}`} />
          </div>
        ))}
      </div>
    </div>
  );
}

function Editor({ initial }: { initial: Profile }) {
  const { user } = useAuth();
  const id = useId();
  const [loaded, setLoaded] = useState(initial);
  const [form, setForm] = useState<ProfileForm>(() => formFromProfile(initial));
  const [saving, setSaving] = useState(false);
  const [nameError, setNameError] = useState<string | null>(null);
  const [correction, setCorrection] = useState<string | null>(null);
  const [failure, showFailure, clearFailure] = useTimedMessage();
  const [saved, showSaved, clearSaved] = useTimedMessage();
  const nameInput = useRef<HTMLInputElement>(null);

  const dirty = formChanges(form, loaded);

  const change = useCallback(<K extends keyof ProfileForm>(key: K, value: ProfileForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    if (key === 'display_name') setNameError(null);
    setCorrection(null);
  }, []);

  const text = (key: 'display_name' | 'full_legal_name' | 'location' | 'bio' | 'ipn' | 'isni' | 'ipi') => ({
    id: `${id}-${key}`,
    name: key,
    value: form[key],
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => change(key, e.target.value),
  });

  const toggle = (key: 'additional_instruments' | 'roles', item: string) => {
    const list = form[key];
    change(key, list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (saving || !dirty) return;
    if (form.display_name.trim() === '') {
      setNameError('Enter a display name; it cannot be empty.');
      nameInput.current?.focus();
      return;
    }
    const sent = form;
    setSaving(true);
    setCorrection(null);
    clearFailure();
    clearSaved();
    try {
      const answered = await updateProfile(profileUpdateFromForm(sent));
      // Read back what the server kept; its own answer stands in if that read fails.
      const fresh = await getProfile().catch((err: unknown) => {
        if (answered === undefined) throw err;
        return answered;
      });
      setLoaded(fresh);
      // Edits made while saving stay; otherwise the form shows what was stored.
      setForm((current) => (current === sent ? formFromProfile(fresh) : current));
      showSaved('Saved', SAVED_MS);
    } catch (err) {
      showFailure('Failed to save', FAILURE_MS);
      setCorrection(correctableText(err));
    } finally {
      setSaving(false);
    }
  };

  const instruments = withStored(INSTRUMENTS, [...loaded.additional_instruments, ...form.additional_instruments]);
  const roles = withStored(STUDIO_ROLES, [...loaded.roles, ...form.roles]);
  const primaryChoices = withStored(INSTRUMENTS, [loaded.primary_instrument ?? '']);

  return (
    <>
      <PhotoSection
        name={form.display_name.trim() || loaded.display_name}
        accentColor={form.accent_color || null}
        photoUrl={loaded.photo_url}
        onUploaded={(fresh) => setLoaded((p) => ({ ...p, photo_url: fresh.photo_url }))}
      />

      <form className={styles.form} onSubmit={(e) => void submit(e)} noValidate aria-label="Profile">
        <section className={controls.card}>
          <div className={controls.field}>
            <span id={`${id}-accent`} className={controls.label}>
              Accent Colour
            </span>
            <div className={styles.swatches} role="radiogroup" aria-labelledby={`${id}-accent`}>
              {ACCENT_COLORS.map((accent) => (
                <label key={accent.color} className={styles.swatch} style={{ background: accent.color }} title={accent.name}>
                  <input
                    type="radio"
                    name="accent_color"
                    className={styles.swatchInput}
                    value={accent.color}
                    aria-label={accent.name}
                    checked={form.accent_color.trim().toLowerCase() === accent.color}
                    onChange={() => change('accent_color', accent.color)}
                  />
                </label>
              ))}
            </div>
          </div>

          <Field id={`${id}-display_name`} label="Display Name">
            <input
              {...text('display_name')}
              ref={nameInput}
              className={controls.input}
              autoComplete="nickname"
              maxLength={MAX_CHARS.display_name}
              aria-invalid={nameError !== null}
              aria-describedby={nameError !== null ? `${id}-name-error` : undefined}
            />
            {nameError !== null && (
              <p id={`${id}-name-error`} className={styles.fieldError} role="alert">
                {nameError}
              </p>
            )}
          </Field>

          <Field id={`${id}-full_legal_name`} label="Legal Name (optional)">
            <input {...text('full_legal_name')} className={controls.input} autoComplete="name" maxLength={MAX_CHARS.full_legal_name} />
          </Field>

          <Field id={`${id}-location`} label="Location">
            <input {...text('location')} className={controls.input} maxLength={MAX_CHARS.location} />
          </Field>

          <Field id={`${id}-bio`} label="Bio">
            <textarea {...text('bio')} className={`${controls.input} ${styles.bio}`} rows={4} maxLength={MAX_CHARS.bio} />
          </Field>
        </section>

        <section className={controls.card}>
          <Field id={`${id}-primary`} label="Primary Instrument">
            <select
              id={`${id}-primary`}
              name="primary_instrument"
              className={controls.input}
              value={form.primary_instrument}
              onChange={(e) => change('primary_instrument', e.target.value)}
            >
              <option value="">None</option>
              {primaryChoices.map((item) => (
                <option key={item} value={item}>
                  {item}
                </option>
              ))}
            </select>
          </Field>

          <ToggleGroup
            label="Additional Instruments"
            items={instruments}
            chosen={form.additional_instruments}
            onToggle={(item) => toggle('additional_instruments', item)}
          />
          <ToggleGroup label="Studio Roles" items={roles} chosen={form.roles} onToggle={(item) => toggle('roles', item)} />
        </section>

        <section className={controls.card}>
          <h2 className={styles.sectionTitle}>Rights Identifiers</h2>
          <p className={`${controls.muted} ${styles.hint}`}>Used to credit you on releases; leave empty if you have none.</p>
          <div className={styles.identifiers}>
            {(['ipn', 'isni', 'ipi'] as const).map((key) => (
              <div key={key} className={controls.field}>
                <label className={controls.label} htmlFor={`${id}-${key}`}>
                  {key.toUpperCase()}
                </label>
                <input {...text(key)} className={`${controls.input} ${styles.mono}`} spellCheck={false} maxLength={MAX_CHARS.identifier} />
              </div>
            ))}
          </div>
        </section>

        <div className={styles.saveRow}>
          {user !== null && (
            <Link className={styles.viewLink} to={`/profiles/${encodeURIComponent(user.id)}`}>
              View profile
            </Link>
          )}
          {failure !== null && (
            <div className={styles.failure} role="alert">
              <p>{failure}</p>
              {correction !== null && <p className={styles.correction}>{correction}</p>}
            </div>
          )}
          <button type="submit" className={controls.primary} disabled={!dirty || saving} aria-busy={saving}>
            {saving ? 'Saving...' : saved !== null && !dirty ? saved : 'Save Changes'}
          </button>
        </div>
      </form>
    </>
  );
}

interface ToggleGroupProps {
  label: string;
  items: readonly string[];
  chosen: readonly string[];
  onToggle: (item: string) => void;
}

function ToggleGroup({ label, items, chosen, onToggle }: ToggleGroupProps) {
  const labelId = useId();
  return (
    <div className={controls.field}>
      <span id={labelId} className={controls.label}>
        {label}
      </span>
      <div className={styles.toggles} role="group" aria-labelledby={labelId}>
        {items.map((item) => {
          const on = chosen.includes(item);
          return (
            <button
              key={item}
              type="button"
              className={`${styles.toggle} ${on ? styles.toggleOn : ''}`}
              aria-pressed={on}
              onClick={() => onToggle(item)}
            >
              {item}
            </button>
          );
        })}
      </div>
    </div>
  );
}

interface PhotoProps {
  name: string;
  accentColor: string | null;
  photoUrl: string | null;
  onUploaded: (profile: Profile) => void;
}

function PhotoSection({ name, accentColor, photoUrl, onUploaded }: PhotoProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const [uploading, setUploading] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [failure, showFailure, clearFailure] = useTimedMessage();

  const chosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Choosing the same file again must fire again.
    event.target.value = '';
    if (file === undefined || uploading) return;
    const refused = photoRefusal(file);
    setRefusal(refused);
    clearFailure();
    if (refused !== null) return;
    setUploading(true);
    try {
      onUploaded(await uploadProfilePhoto(file));
    } catch (err) {
      const detail = correctableText(err);
      showFailure(detail === null ? 'Failed to upload photo' : `Failed to upload photo: ${detail}`, FAILURE_MS);
    } finally {
      setUploading(false);
    }
  };

  return (
    <section className={`${controls.card} ${styles.photoRow}`} aria-label="Photo">
      <Avatar name={name} photoUrl={photoUrl} accentColor={accentColor} size={88} />
      <div className={styles.photoControls}>
        <button
          type="button"
          className={controls.secondary}
          disabled={uploading}
          aria-busy={uploading}
          onClick={() => fileInput.current?.click()}
        >
          {uploading ? 'Uploading...' : 'Upload Photo'}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept={PHOTO_TYPES.join(',')}
          hidden
          aria-label="Photo file"
          onChange={(e) => void chosen(e)}
        />
        <p className={`${controls.muted} ${styles.hint}`}>JPEG, PNG or WebP, up to {MAX_PHOTO_BYTES / (1024 * 1024)} MB.</p>
        {(refusal ?? failure) !== null && (
          <p className={styles.fieldError} role="alert">
            {refusal ?? failure}
          </p>
        )}
      </div>
    </section>
  );
}
