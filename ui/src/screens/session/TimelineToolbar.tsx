import { useEffect, useRef, useState } from 'react';
import { useFleetingText } from '../../components/useFleetingText';
import { hasNative } from '../../lib/native';
import { audioState, isListening } from '../../session/store';
import { errorText } from '../../session/store/calls';
import controls from '../../styles/controls.module.css';
import { ExportMix } from './ExportMix';
import { addEmptyTrack, importAudioFile, type ImportPhase, type ImportProject } from './importFlow';
import styles from './TimelineToolbar.module.css';

export const PROBLEM_MS = 6000;

const PHASE_LABEL: Record<ImportPhase, string> = { importing: 'Importing...', resampling: 'Resampling...' };

/** The buttons above the timeline: adding a track (an empty one, or one holding an imported file) and exporting the mix. */
export function TimelineToolbar({ project }: { project: ImportProject }) {
  const listening = audioState(isListening);
  const bridge = hasNative();
  const [phase, setPhase] = useState<ImportPhase | 'picking' | null>(null);
  const [adding, setAdding] = useState(false);
  // Beside the buttons for 6 s, or until its cross is pressed.
  const [problem, setProblem] = useFleetingText(PROBLEM_MS);
  // Screen left while a step runs: its end changes nothing here.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const runImport = async () => {
    setProblem(null);
    setPhase('picking');
    try {
      await importAudioFile(project, (next) => {
        if (mounted.current) setPhase(next);
      });
    } catch (err) {
      console.error('[session] import failed:', errorText(err));
      if (mounted.current) setProblem(`Import failed: ${errorText(err)}`);
    } finally {
      if (mounted.current) setPhase(null);
    }
  };

  const runAdd = async () => {
    setProblem(null);
    setAdding(true);
    try {
      await addEmptyTrack(project.id);
    } catch (err) {
      console.error('[session] adding a track failed:', errorText(err));
      if (mounted.current) setProblem(`Could not add a track: ${errorText(err)}`);
    } finally {
      if (mounted.current) setAdding(false);
    }
  };

  const busy = phase !== null;
  return (
    <div className={styles.toolbar} role="toolbar" aria-label="Timeline">
      <button type="button" className={controls.secondary} disabled={listening || adding} onClick={() => void runAdd()}>
        + Add Track
      </button>
      <button
        type="button"
        className={controls.secondary}
        disabled={listening || !bridge || busy}
        onClick={() => void runImport()}
      >
        {phase === 'importing' || phase === 'resampling' ? PHASE_LABEL[phase] : 'Import Audio'}
      </button>
      <ExportMix />
      {problem !== null && (
        <div className={styles.banner} role="alert">
          <span className={styles.bannerText}>{problem}</span>
          <button type="button" className={styles.dismiss} aria-label="Dismiss" onClick={() => setProblem(null)}>
            <span aria-hidden="true">×</span>
          </button>
        </div>
      )}
    </div>
  );
}
