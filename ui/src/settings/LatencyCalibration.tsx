import { useState } from 'react';
import { invoke } from '../lib/native';
import controls from '../styles/controls.module.css';
import styles from './Settings.module.css';

/** What `calibrate_latency` answers. */
export interface CalibratedLatency {
  round_trip_frames: number;
  round_trip_ms: number;
  /** 0 to 1: how far the measured echo stood above everything else that came back. */
  confidence: number;
  offset_frames: number;
}

type Status =
  | { state: 'idle' }
  | { state: 'running' }
  | { state: 'done'; result: CalibratedLatency }
  | { state: 'failed'; message: string };

const failureText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** "12.3 ms (590 frames), confidence 99 %" */
export const describeCalibration = (result: CalibratedLatency): string =>
  `Round trip ${result.round_trip_ms.toFixed(1)} ms (${result.round_trip_frames} frames), ` +
  `confidence ${Math.round(result.confidence * 100)} %`;

/**
 * Measures the round trip from the output back to the input and sets the recording offset
 * from it, for the devices in use (the native side remembers it for that pair).
 */
export function LatencyCalibration() {
  const [status, setStatus] = useState<Status>({ state: 'idle' });

  const calibrate = async () => {
    setStatus({ state: 'running' });
    try {
      setStatus({ state: 'done', result: await invoke<CalibratedLatency>('calibrate_latency') });
    } catch (err) {
      setStatus({ state: 'failed', message: failureText(err) });
    }
  };

  return (
    <section className={styles.section} aria-labelledby="settings-latency">
      <h3 id="settings-latency" className={styles.heading}>
        Latency
      </h3>
      <p className={controls.muted}>
        Connect the interface&apos;s output to its input, then calibrate: a short burst of noise is played and recorded
        back, so that takes line up with what you heard.
      </p>
      <div className={styles.folderRow}>
        <span role="status">{status.state === 'done' ? describeCalibration(status.result) : ''}</span>
        <button
          type="button"
          className={controls.secondary}
          disabled={status.state === 'running'}
          onClick={() => void calibrate()}
        >
          {status.state === 'running' ? 'Calibrating...' : 'Calibrate latency'}
        </button>
      </div>
      {status.state === 'failed' && (
        <p className={controls.error} role="alert">
          {status.message}
        </p>
      )}
    </section>
  );
}
