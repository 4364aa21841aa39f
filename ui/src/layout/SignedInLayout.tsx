import { useEffect, useState } from 'react';
import { Outlet } from 'react-router';
import { useAuth } from '../auth/AuthProvider';
import { hasNative } from '../lib/native';
import { FirstRunSetup } from '../settings/FirstRunSetup';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useSettingsDialog, useSettingsStore } from '../settings/store';
import styles from './SignedInLayout.module.css';
import { NavBar } from './NavBar';

/** The frame of every signed-in screen: the navigation bar, the settings dialog and, once, the first-run setup. */
export function SignedInLayout() {
  const { isAuthenticated } = useAuth();
  const settingsLoaded = useSettingsStore((s) => s.loaded);
  const projectRoot = useSettingsStore((s) => s.project_root);
  const settingsOpen = useSettingsDialog((s) => s.open);
  // Latched: choosing the folder sets it, and the setup goes on to its other steps.
  const [setup, setSetup] = useState<'unknown' | 'shown' | 'done'>('unknown');

  useEffect(() => {
    void useSettingsStore.getState().load();
  }, []);

  useEffect(() => {
    if (setup !== 'unknown' || !settingsLoaded || !isAuthenticated) return;
    setSetup(hasNative() && projectRoot === null ? 'shown' : 'done');
  }, [setup, settingsLoaded, isAuthenticated, projectRoot]);

  return (
    <div className={styles.frame}>
      <NavBar />
      <div className={styles.content}>
        <Outlet />
      </div>
      {setup === 'shown' && <FirstRunSetup onDone={() => setSetup('done')} />}
      {settingsOpen && setup !== 'shown' && <SettingsDialog />}
    </div>
  );
}
