import { useEffect, useId, useRef, useState } from 'react';
import { Dialog } from '../../components/Dialog';
import { hasNative, invoke, listen } from '../../lib/native';
import { errorText } from '../../session/store/calls';
import controls from '../../styles/controls.module.css';

export type MixFormat = 'wav' | 'flac';

interface MixProgress {
  frames_done: number;
  frames_total: number;
}

interface MixResult {
  path: string;
  frames: number;
  sample_rate: number;
  format: MixFormat;
}

/** The native side's answer to a render stopped by `cancel_mixdown`. */
export const MIXDOWN_CANCELLED = 'mixdown cancelled';

/**
 * Asks where the mix goes, then renders it there, reporting progress as it goes. Null when
 * the user closed the save dialog.
 */
export async function exportMix(
  format: MixFormat,
  loopOnly: boolean,
  onProgress: (progress: MixProgress) => void,
): Promise<MixResult | null> {
  const path = await invoke<string | null>('pick_mixdown_path', { format });
  if (path === null) return null;
  const off = listen<MixProgress>('mixdown-progress', onProgress);
  try {
    return await invoke<MixResult>('render_mixdown', { path, format, loopOnly });
  } finally {
    off();
  }
}

type Phase =
  | { kind: 'choosing' }
  | { kind: 'working'; done: number; total: number }
  | { kind: 'done'; path: string }
  | { kind: 'failed'; text: string };

const percent = (done: number, total: number): number => (total === 0 ? 0 : Math.floor((done * 100) / total));

/** The toolbar's "Export mix" button and its dialog: format, range, progress and outcome. */
export function ExportMix() {
  const bridge = hasNative();
  const id = useId();
  const [open, setOpen] = useState(false);
  const [format, setFormat] = useState<MixFormat>('wav');
  const [loopOnly, setLoopOnly] = useState(false);
  const [phase, setPhase] = useState<Phase>({ kind: 'choosing' });
  // The render goes on when the screen is left; only its outcome has nowhere to show.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = async () => {
    setPhase({ kind: 'working', done: 0, total: 0 });
    try {
      const result = await exportMix(format, loopOnly, (p) => {
        if (mounted.current) setPhase({ kind: 'working', done: p.frames_done, total: p.frames_total });
      });
      if (mounted.current) setPhase(result === null ? { kind: 'choosing' } : { kind: 'done', path: result.path });
    } catch (err) {
      const text = errorText(err);
      console.error('[session] mix export failed:', text);
      if (mounted.current) {
        setPhase({ kind: 'failed', text: text === MIXDOWN_CANCELLED ? 'Export cancelled.' : `Export failed: ${text}` });
      }
    }
  };

  const working = phase.kind === 'working';
  const close = () => {
    setOpen(false);
    setPhase({ kind: 'choosing' });
  };

  return (
    <>
      <button type="button" className={controls.secondary} disabled={!bridge} onClick={() => setOpen(true)}>
        Export mix
      </button>
      {open && (
        <Dialog title="Export mix" {...(working ? {} : { onClose: close })}>
          {phase.kind === 'choosing' && (
            <>
              <div className={controls.field}>
                <label className={controls.label} htmlFor={`${id}-format`}>
                  Format
                </label>
                <select
                  id={`${id}-format`}
                  className={controls.input}
                  value={format}
                  onChange={(e) => setFormat(e.target.value as MixFormat)}
                  data-autofocus
                >
                  <option value="wav">WAV (24-bit)</option>
                  <option value="flac">FLAC (24-bit)</option>
                </select>
              </div>
              <div className={controls.field}>
                <label htmlFor={`${id}-loop`}>
                  <input id={`${id}-loop`} type="checkbox" checked={loopOnly} onChange={(e) => setLoopOnly(e.target.checked)} />{' '}
                  Loop region only
                </label>
              </div>
              <div className={controls.actions}>
                <button type="button" className={controls.primary} onClick={() => void run()}>
                  Export...
                </button>
              </div>
            </>
          )}
          {phase.kind === 'working' && (
            <>
              <p role="status">Exporting... {percent(phase.done, phase.total)}%</p>
              <progress max={Math.max(phase.total, 1)} value={phase.done} aria-label="Export progress" />
              <div className={controls.actions}>
                <button type="button" className={controls.secondary} onClick={() => void invoke('cancel_mixdown')}>
                  Cancel
                </button>
              </div>
            </>
          )}
          {phase.kind === 'done' && <p role="status">Exported to {phase.path}</p>}
          {phase.kind === 'failed' && (
            <p role="alert" className={controls.error}>
              {phase.text}
            </p>
          )}
        </Dialog>
      )}
    </>
  );
}
