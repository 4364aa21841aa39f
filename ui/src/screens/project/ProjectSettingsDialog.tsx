import { type FormEvent, useId, useState } from 'react';
import { errorText } from '../../api/client';
import { updateProject } from '../../api/endpoints';
import type { Project, ProjectUpdate } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import controls from '../../styles/controls.module.css';
import styles from './Project.module.css';

interface Props {
  project: Project;
  onClose: () => void;
  onSaved: (project: Project) => void;
}

/** An emptied text is sent as null so that the server clears it. */
const clearable = (text: string): string | null => (text.trim() === '' ? null : text.trim());

/** The owner's descriptive fields of a project. */
export function ProjectSettingsDialog({ project, onClose, onSaved }: Props) {
  const id = useId();
  const [name, setName] = useState(project.name);
  const [description, setDescription] = useState(project.description ?? '');
  const [genre, setGenre] = useState(project.genre ?? '');
  const [key, setKey] = useState(project.key_signature ?? '');
  const [allowFlac, setAllowFlac] = useState(project.allow_collaborator_flac);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (name.trim() === '') return setError('Please enter a project name');
    const change = {
      name: name.trim(),
      description: clearable(description),
      genre: clearable(genre),
      key_signature: clearable(key),
      allow_collaborator_flac: allowFlac,
    } satisfies ProjectUpdate;
    setBusy(true);
    setError(null);
    try {
      const saved = await updateProject(project.id, change);
      // Older servers answer without a body; the change is then what was saved.
      onSaved(saved ?? { ...project, ...change });
    } catch (err) {
      setError(errorText(err, 'Failed to save project settings'));
      setBusy(false);
    }
  };

  return (
    <Dialog title="Project Settings" onClose={onClose} wide>
      <form onSubmit={(event) => void submit(event)} noValidate>
        <div className={controls.field}>
          <label className={controls.label} htmlFor={`${id}-name`}>
            Project Name
          </label>
          <input
            id={`${id}-name`}
            className={controls.input}
            maxLength={200}
            data-autofocus
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </div>
        <div className={controls.field}>
          <label className={controls.label} htmlFor={`${id}-description`}>
            Description
          </label>
          <textarea
            id={`${id}-description`}
            className={`${controls.input} ${styles.textarea}`}
            rows={3}
            maxLength={2000}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </div>
        <div className={styles.fieldRow}>
          <div className={controls.field}>
            <label className={controls.label} htmlFor={`${id}-genre`}>
              Genre
            </label>
            <input
              id={`${id}-genre`}
              className={controls.input}
              maxLength={100}
              value={genre}
              onChange={(e) => setGenre(e.target.value)}
            />
          </div>
          <div className={controls.field}>
            <label className={controls.label} htmlFor={`${id}-key`}>
              Key
            </label>
            <input
              id={`${id}-key`}
              className={controls.input}
              maxLength={32}
              placeholder="e.g. A minor"
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
          </div>
        </div>
        <label className={styles.checkbox}>
          <input type="checkbox" checked={allowFlac} onChange={(e) => setAllowFlac(e.target.checked)} />
          Collaborators may download FLAC masters
        </label>
        {error !== null && (
          <p className={controls.error} role="alert">
            {error}
          </p>
        )}
        <div className={controls.actions}>
          <button type="button" className={controls.secondary} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className={controls.primary} disabled={busy} aria-busy={busy}>
            {busy ? 'Saving...' : 'Save'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
