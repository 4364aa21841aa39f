import { kilohertz } from '../../lib/format';
import { EditableText } from './EditableText';
import { barBeatText, clockText } from './position';
import { parseBpm, parseTimeSignature } from './tempo';
import styles from './TransportBar.module.css';

export interface TransportBarProps {
  /** The native bridge is there; without it no transport control works. */
  bridge: boolean;
  /** The engine is ready for the open project. */
  ready: boolean;
  playing: boolean;
  /** A recording runs, here or at another participant. */
  recording: boolean;
  /** Another participant records and this machine follows. */
  listening: boolean;
  hasArmedTrack: boolean;
  positionFrames: number;
  sampleRate: number;
  bpm: number;
  timeSigNumerator: number;
  timeSigDenominator: number;
  loopEnabled: boolean;
  hasLoopRegion: boolean;
  punchEnabled: boolean;
  hasPunchRegion: boolean;
  clickOn: boolean;
  countIn: boolean;
  /** The zoom slider's position, 0..100. */
  zoom: number;
  onZoomChange: (value: number) => void;
  onRewind: () => void;
  onPlayPause: () => void;
  onStop: () => void;
  onRecord: () => void;
  onToggleLoop: () => void;
  onTogglePunch: () => void;
  onToggleClick: () => void;
  onToggleCountIn: () => void;
  onTempoCommit: (bpm: number, numerator: number, denominator: number) => void;
}

function loopTitle({ hasLoopRegion, loopEnabled }: TransportBarProps): string {
  if (!hasLoopRegion) return 'Right-click+drag ruler to set loop region';
  return loopEnabled ? 'Disable loop' : 'Enable loop';
}

function punchTitle({ hasPunchRegion, punchEnabled }: TransportBarProps): string {
  if (!hasPunchRegion) return 'Shift+right-click+drag ruler to set punch region';
  return punchEnabled ? 'Disable punch in/out' : 'Enable punch in/out';
}

/** Transport buttons, position, tempo and metre, rate, recording badge and timeline zoom. */
export function TransportBar(props: TransportBarProps) {
  const { bridge, listening, recording, playing } = props;
  const off = !bridge || listening;
  const playTitle = playing ? 'Pause' : 'Play';
  const recordTitle = recording ? 'Stop Recording' : 'Record';
  const countInTitle = props.countIn ? 'Disable count-in' : 'Enable 1-bar count-in';
  const meter = `${props.timeSigNumerator}/${props.timeSigDenominator}`;

  const commitBpm = (text: string) => {
    const bpm = parseBpm(text);
    if (bpm !== null && bpm !== props.bpm) props.onTempoCommit(bpm, props.timeSigNumerator, props.timeSigDenominator);
  };
  const commitMeter = (text: string) => {
    const sig = parseTimeSignature(text);
    if (sig !== null && `${sig.numerator}/${sig.denominator}` !== meter) props.onTempoCommit(props.bpm, sig.numerator, sig.denominator);
  };

  return (
    <div className={styles.bar} role="group" aria-label="Transport">
      <div className={styles.group}>
        <button type="button" className={styles.button} aria-label="Rewind" title="Rewind" disabled={off || recording} onClick={props.onRewind}>
          <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" fill="currentColor">
            <rect x="1" y="2" width="2" height="10" />
            <path d="M13 2v10L4 7z" />
          </svg>
        </button>
        <button
          type="button"
          className={`${styles.button} ${playing ? styles.on : ''}`}
          aria-label={playTitle}
          title={playTitle}
          disabled={off}
          onClick={props.onPlayPause}
        >
          <span aria-hidden="true">{playing ? '❚❚' : '▶'}</span>
        </button>
        <button type="button" className={styles.button} aria-label="Stop" title="Stop" disabled={off} onClick={props.onStop}>
          <span aria-hidden="true">■</span>
        </button>
        <button
          type="button"
          className={`${styles.button} ${styles.record} ${recording ? styles.recording : ''}`}
          aria-label={recordTitle}
          title={recordTitle}
          disabled={off || (!recording && !props.hasArmedTrack)}
          onClick={props.onRecord}
        >
          <span aria-hidden="true">●</span>
        </button>
      </div>

      <div className={styles.group}>
        <button
          type="button"
          className={`${styles.toggle} ${props.loopEnabled ? styles.on : ''}`}
          aria-pressed={props.loopEnabled}
          title={loopTitle(props)}
          disabled={off || !props.hasLoopRegion}
          onClick={props.onToggleLoop}
        >
          Loop
        </button>
        <button
          type="button"
          className={`${styles.toggle} ${props.punchEnabled ? styles.on : ''}`}
          aria-pressed={props.punchEnabled}
          title={punchTitle(props)}
          disabled={off || !props.hasPunchRegion}
          onClick={props.onTogglePunch}
        >
          Punch
        </button>
        <button
          type="button"
          className={`${styles.toggle} ${props.clickOn ? styles.on : ''}`}
          aria-pressed={props.clickOn}
          title="Metronome"
          disabled={off}
          onClick={props.onToggleClick}
        >
          Metronome
        </button>
        <button
          type="button"
          className={`${styles.toggle} ${props.countIn ? styles.on : ''}`}
          aria-pressed={props.countIn}
          title={countInTitle}
          disabled={off}
          onClick={props.onToggleCountIn}
        >
          Count-in
        </button>
      </div>

      <div className={styles.readout}>
        <span className={styles.position} aria-label="Bar and beat" role="timer">
          {props.ready ? barBeatText(props.positionFrames, props.sampleRate, props.bpm, props.timeSigNumerator) : 'Bar 0'}
        </span>
        <span className={styles.clock} aria-label="Time" role="timer">
          {clockText(props.positionFrames, props.sampleRate)}
        </span>
      </div>

      <div className={styles.group}>
        <EditableText
          className={styles.value}
          value={String(props.bpm)}
          label={`Tempo ${props.bpm} BPM`}
          fieldLabel="Tempo in BPM"
          disabled={listening}
          onCommit={commitBpm}
        >
          {`${props.bpm} BPM`}
        </EditableText>
        <EditableText
          className={styles.value}
          value={meter}
          label={`Time signature ${meter}`}
          fieldLabel="Time signature"
          disabled={listening}
          onCommit={commitMeter}
        />
        <span className={styles.rate}>{`${kilohertz(props.sampleRate)} kHz`}</span>
      </div>

      <span role="status" className={styles.badgeSlot}>
        {recording && <span className={`${styles.badge} ${listening ? styles.listening : ''}`}>{listening ? 'LISTENING' : 'REC'}</span>}
      </span>

      <input
        className={styles.zoom}
        type="range"
        min={0}
        max={100}
        step={1}
        aria-label="Timeline zoom"
        title="Timeline zoom"
        value={props.zoom}
        onChange={(event) => props.onZoomChange(Number(event.target.value))}
      />
    </div>
  );
}
