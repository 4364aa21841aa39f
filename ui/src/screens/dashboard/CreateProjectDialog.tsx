import { type FormEvent, type KeyboardEvent, useId, useState } from 'react';
import { errorText } from '../../api/client';
import { createProject } from '../../api/endpoints';
import type { Project, SampleRate } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { FormFooter } from '../../components/FormFooter';
import { hasNative, invoke } from '../../lib/native';
import controls from '../../styles/controls.module.css';
import styles from './Dashboard.module.css';

const SAMPLE_RATES: ReadonlyArray<{ value: SampleRate; label: string }> = [
  { value: 44100, label: '44.1 kHz' },
  { value: 48000, label: '48 kHz' },
  { value: 88200, label: '88.2 kHz' },
  { value: 96000, label: '96 kHz' },
];
const DENOMINATORS = [2, 4, 8, 16] as const;

// The server's limits for a new project.
const MIN_BPM = 20;
const MAX_BPM = 999;
const MAX_BEATS = 32;
const MAX_NAME = 200;

/** A whole number typed into a field, or null when the text is not one within [min, max]. */
function wholeNumber(text: string, min: number, max: number): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const n = Number.parseInt(text.trim(), 10);
  return n >= min && n <= max ? n : null;
}

interface Props {
  onClose: () => void;
  onCreated: (project: Project) => void;
}

export function CreateProjectDialog({ onClose, onCreated }: Props) {
  const id = useId();
  const [name, setName] = useState('');
  const [sampleRate, setSampleRate] = useState<SampleRate>(48000);
  const [bpm, setBpm] = useState('120');
  const [numerator, setNumerator] = useState('4');
  const [denominator, setDenominator] = useState<number>(4);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event?: FormEvent<HTMLFormElement>) => {
    event?.preventDefault();
    if (busy) return;
    const projectName = name.trim();
    const tempo = wholeNumber(bpm, MIN_BPM, MAX_BPM);
    const beats = wholeNumber(numerator, 1, MAX_BEATS);
    if (projectName === '') return setError('Please enter a project name');
    if (tempo === null) return setError(`BPM must be a whole number from ${MIN_BPM} to ${MAX_BPM}`);
    if (beats === null) return setError(`Beats per bar must be a whole number from 1 to ${MAX_BEATS}`);

    const timeSig = `${beats}/${denominator}`;
    setBusy(true);
    setError(null);
    let project: Project;
    try {
      project = await createProject({ name: projectName, sample_rate: sampleRate, bpm: tempo, time_sig: timeSig });
    } catch (err) {
      setError(errorText(err, 'Failed to create project'));
      setBusy(false);
      return;
    }
    // The local manifest names the project's folders and takes; the project exists either way.
    if (hasNative()) {
      try {
        await invoke('set_manifest_project_info', {
          projectId: project.id,
          projectName: project.name,
          bpm: project.bpm,
          timeSig: project.time_sig,
          sampleRate: project.sample_rate,
        });
      } catch (err) {
        console.error('Failed to save the project info locally:', err);
      }
    }
    onCreated(project);
  };

  // Enter on a select submits too, as it does in the text fields.
  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key === 'Enter' && event.target instanceof HTMLSelectElement) {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <Dialog title="New Project" onClose={onClose}>
      <form onSubmit={(event) => void submit(event)} onKeyDown={onKeyDown} noValidate>
        <Field id={`${id}-name`} label="Project Name">
          <input
            id={`${id}-name`}
            className={controls.input}
            placeholder="My Project"
            maxLength={MAX_NAME}
            data-autofocus
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
        <Field id={`${id}-rate`} label="Sample Rate">
          <select
            id={`${id}-rate`}
            className={controls.input}
            value={sampleRate}
            onChange={(e) => setSampleRate(Number(e.target.value) as SampleRate)}
          >
            {SAMPLE_RATES.map((rate) => (
              <option key={rate.value} value={rate.value}>
                {rate.label}
              </option>
            ))}
          </select>
        </Field>
        <div className={styles.fieldRow}>
          <Field id={`${id}-bpm`} label="BPM">
            <input
              id={`${id}-bpm`}
              className={controls.input}
              type="number"
              inputMode="numeric"
              min={MIN_BPM}
              max={MAX_BPM}
              step={1}
              value={bpm}
              onChange={(e) => setBpm(e.target.value)}
            />
          </Field>
          <div className={controls.field}>
            <span className={controls.label} id={`${id}-sig`}>
              Time Signature
            </span>
            <div className={styles.timeSig} role="group" aria-labelledby={`${id}-sig`}>
              <input
                className={controls.input}
                aria-label="Beats per bar"
                type="number"
                inputMode="numeric"
                min={1}
                max={MAX_BEATS}
                step={1}
                value={numerator}
                onChange={(e) => setNumerator(e.target.value)}
              />
              <span aria-hidden="true">/</span>
              <select
                className={controls.input}
                aria-label="Beat unit"
                value={denominator}
                onChange={(e) => setDenominator(Number(e.target.value))}
              >
                {DENOMINATORS.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </div>
          </div>
        </div>
        <FormFooter error={error} busy={busy} label="Create Project" busyLabel="Creating..." onCancel={onClose} />
      </form>
    </Dialog>
  );
}
