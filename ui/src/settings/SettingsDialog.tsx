import { useId, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { shortenFolder } from '../lib/format';
import { hasNative } from '../lib/native';
import controls from '../styles/controls.module.css';
import { DeviceFields } from './DeviceFields';
import styles from './Settings.module.css';
import { type DevicePrefs, useSettingsDialog, useSettingsStore } from './store';

/** The project folder and the audio devices; every change is saved as it is made. */
export function SettingsDialog() {
  const hide = useSettingsDialog((s) => s.hide);
  const settings = useSettingsStore();
  const [picking, setPicking] = useState(false);
  const [saved, setSaved] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [error, setError] = useState<string | null>(null);
  const severalId = useId();
  const native = hasNative();
  const prefs: DevicePrefs = {
    inputDevice: settings.input_device,
    outputDevice: settings.output_device,
    talkbackDeviceId: settings.talkback_device_id,
  };

  const chooseFolder = async () => {
    setPicking(true);
    setError(null);
    try {
      await settings.pickProjectRoot();
    } catch (err) {
      setError(`Could not change the project folder: ${String(err)}`);
    } finally {
      setPicking(false);
    }
  };

  const recordSeveral = async (enabled: boolean) => {
    setError(null);
    try {
      await settings.setRecordSeveralTracks(enabled);
      setSaved('saved');
    } catch (err) {
      setError(`Could not save the recording setting: ${String(err)}`);
    }
  };

  const saveDevices = async (next: DevicePrefs) => {
    setSaved('saving');
    setError(null);
    try {
      await settings.saveDevicePrefs(next);
      setSaved('saved');
    } catch (err) {
      setSaved('idle');
      setError(`Could not save the audio devices: ${String(err)}`);
    }
  };

  return (
    <Dialog title="Settings" onClose={hide} wide>
      <section className={styles.section} aria-labelledby="settings-folder">
        <h3 id="settings-folder" className={styles.heading}>
          Project Directory
        </h3>
        <div className={styles.folderRow}>
          <span className={styles.folder} title={settings.project_root ?? undefined}>
            {settings.project_root === null ? 'Not set' : shortenFolder(settings.project_root)}
          </span>
          {native && (
            <button type="button" className={controls.secondary} disabled={picking} onClick={() => void chooseFolder()}>
              {picking ? '...' : settings.project_root === null ? 'Choose Folder' : 'Change'}
            </button>
          )}
        </div>
      </section>
      <section className={styles.section} aria-labelledby="settings-audio">
        <h3 id="settings-audio" className={styles.heading}>
          Audio &amp; Talkback
        </h3>
        {native ? (
          <DeviceFields value={prefs} onChange={(next) => void saveDevices(next)} disabled={saved === 'saving'} />
        ) : (
          <p className={controls.muted}>Audio devices can be chosen in the Vorlane application.</p>
        )}
      </section>
      {native && (
        <section className={styles.section} aria-labelledby="settings-recording">
          <h3 id="settings-recording" className={styles.heading}>
            Recording
          </h3>
          <div className={styles.checkRow}>
            <input
              id={severalId}
              type="checkbox"
              checked={settings.record_several_tracks}
              onChange={(event) => void recordSeveral(event.currentTarget.checked)}
            />
            <label htmlFor={severalId}>Record several armed tracks at once</label>
          </div>
          <p className={controls.muted}>
            Each armed track records its own input into a take of its own, all starting together.
          </p>
        </section>
      )}
      {error !== null && (
        <p className={controls.error} role="alert">
          {error}
        </p>
      )}
      <div className={controls.actions}>
        <span className={`${controls.muted} ${styles.saved}`} role="status">
          {saved === 'saved' ? 'Saved' : ''}
        </span>
        <button type="button" className={controls.primary} onClick={hide}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
