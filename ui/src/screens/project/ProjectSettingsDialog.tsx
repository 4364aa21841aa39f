import { type FormEvent, useId, useState } from 'react';
import { errorText } from '../../api/client';
import { updateProject } from '../../api/endpoints';
import type { Project, ProjectUpdate } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { FormFooter } from '../../components/FormFooter';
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
        <Field id={`${id}-name`} label="Project Name">
          <input
            id={`${id}-name`}
            className={controls.input}
            maxLength={200}
            data-autofocus
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
        <Field id={`${id}-description`} label="Description">
          <textarea
            id={`${id}-description`}
            className={`${controls.input} ${styles.textarea}`}
            rows={3}
            maxLength={2000}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </Field>
        <div className={styles.fieldRow}>
          <Field id={`${id}-genre`} label="Genre">
            <input
              id={`${id}-genre`}
              className={controls.input}
              maxLength={100}
              value={genre}
              onChange={(e) => setGenre(e.target.value)}
            />
          </Field>
          <Field id={`${id}-key`} label="Key">
            <input
              id={`${id}-key`}
              className={controls.input}
              maxLength={32}
              placeholder="e.g. A minor"
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
          </Field>
        </div>
        <label className={styles.checkbox}>
          <input type="checkbox" checked={allowFlac} onChange={(e) => setAllowFlac(e.target.checked)} />
          Collaborators may download FLAC masters
        </label>
        <FormFooter error={error} busy={busy} label="Save" busyLabel="Saving..." onCancel={onClose} />
      </form>
    </Dialog>
  );
}
