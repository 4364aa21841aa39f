import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Dialog } from '../components/Dialog';
import controls from '../styles/controls.module.css';
import { DeviceFields } from './DeviceFields';
import styles from './Settings.module.css';
import { type DevicePrefs, useSettingsStore } from './store';

type Step = 'folder' | 'audio' | 'profile';
const STEPS: readonly Step[] = ['folder', 'audio', 'profile'];

/** The three steps a new installation goes through: project folder, audio devices, profile. */
export function FirstRunSetup({ onDone }: { onDone: () => void }) {
  const navigate = useNavigate();
  const settings = useSettingsStore();
  const [step, setStep] = useState<Step>('folder');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [prefs, setPrefs] = useState<DevicePrefs>({
    inputDevice: settings.input_device,
    outputDevice: settings.output_device,
    talkbackDeviceId: settings.talkback_device_id,
  });

  const run = async (action: () => Promise<void>, failure: string) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (err) {
      setError(`${failure}: ${String(err)}`);
    } finally {
      setBusy(false);
    }
  };

  const progress = (
    <div className={styles.steps} aria-hidden="true">
      {STEPS.map((s, i) => (
        <span key={s} className={`${styles.step} ${i <= STEPS.indexOf(step) ? styles.stepDone : ''}`} />
      ))}
    </div>
  );
  const errorLine = error !== null && (
    <p className={controls.error} role="alert">
      {error}
    </p>
  );

  if (step === 'folder') {
    return (
      <Dialog title="Welcome to Vorlane">
        {progress}
        <p className={styles.lead}>Choose the folder where Vorlane keeps your projects and recordings.</p>
        {errorLine}
        <div className={controls.actions}>
          <button
            type="button"
            className={controls.primary}
            disabled={busy}
            onClick={() =>
              void run(async () => {
                if ((await settings.pickProjectRoot()) !== null) setStep('audio');
              }, 'Could not set the project folder')
            }
          >
            {busy ? '...' : 'Choose Folder'}
          </button>
        </div>
      </Dialog>
    );
  }

  if (step === 'audio') {
    return (
      <Dialog title="Audio & Talkback Setup" wide>
        {progress}
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void run(async () => {
              await settings.saveDevicePrefs(prefs);
              setStep('profile');
            }, 'Could not save the audio devices');
          }}
        >
          <DeviceFields value={prefs} onChange={setPrefs} disabled={busy} />
          {errorLine}
          <div className={controls.actions}>
            <button type="submit" className={controls.primary} disabled={busy}>
              {busy ? '...' : 'Continue'}
            </button>
          </div>
        </form>
      </Dialog>
    );
  }

  return (
    <Dialog title="Set Up Your Profile">
      {progress}
      <p className={styles.lead}>Tell your collaborators who you are and what you play.</p>
      <div className={controls.actions}>
        <button type="button" className={controls.secondary} onClick={onDone}>
          Skip for now
        </button>
        <button
          type="button"
          className={controls.primary}
          onClick={() => {
            onDone();
            void navigate('/profile');
          }}
        >
          Set Up Your Profile
        </button>
      </div>
    </Dialog>
  );
}
