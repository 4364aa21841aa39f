import { trackColor } from '../components/palettes';
import { InputSelect } from '../components/InputSelect';
import type { InputAssignment } from '../components/trackInput';
import type { MeterFrame } from './meterLoop';
import { MeterCanvas } from './MeterCanvas';
import {
  FADER_MAX,
  faderDrag,
  gainLabel,
  gainToFader,
  MAX_TRIM_DB,
  MIN_TRIM_DB,
  PAN_LIMIT,
  panDrag,
  panFromEngine,
  panLabel,
  trimDrag,
  trimLabel,
} from './mappings';
import styles from './MixerDrawer.module.css';
import { SliderControl } from './SliderControl';

export interface MixerStripProps {
  trackId: string;
  name: string;
  /** Place in the track list, from 0; picks the colour. */
  position: number;
  /** This track is being recorded. */
  recording: boolean;
  disabled: boolean;
  inputChannelCount: number;
  inputAssignment: InputAssignment;
  inputMonitor: boolean;
  trimDb: number;
  /** Engine pan −1..1. */
  pan: number;
  /** Linear gain 0..2. */
  gain: number;
  muted: boolean;
  soloed: boolean;
  onInputAssignmentChange: (assignment: InputAssignment) => void;
  onToggleInputMonitor: () => void;
  onTrimChange: (db: number) => void;
  /** Knob value −100..100. */
  onPanChange: (value: number) => void;
  /** Fader position 0..100. */
  onFaderChange: (position: number) => void;
  onFaderReset: () => void;
  onToggleMute: () => void;
  onToggleSolo: () => void;
}

/** One track's channel strip, top to bottom: input, monitoring, trim, pan, fader and meter, mute and solo. */
export function MixerStrip(props: MixerStripProps) {
  const { name, disabled, trackId } = props;
  const fader = gainToFader(props.gain);
  const panValue = panFromEngine(props.pan);

  return (
    <div
      className={`${styles.strip} ${props.recording ? styles.recordingStrip : ''}`}
      role="group"
      aria-label={`Mixer ${name}`}
      data-recording={props.recording || undefined}
    >
      <div className={styles.stripName}>
        <span className={styles.colour} style={{ background: trackColor(props.position) }} aria-hidden="true" />
        <span className={styles.nameText} title={name}>
          {name}
        </span>
        {props.recording && <span className={styles.rec}>REC</span>}
      </div>
      <InputSelect
        label={`Input ${name}`}
        className={styles.input}
        assignment={props.inputAssignment}
        channelCount={props.inputChannelCount}
        disabled={disabled}
        onChange={props.onInputAssignmentChange}
      />
      <button
        type="button"
        className={`${styles.monitor} ${props.inputMonitor ? styles.on : ''}`}
        aria-label={`Input Monitor ${name}`}
        aria-pressed={props.inputMonitor}
        disabled={disabled}
        onClick={props.onToggleInputMonitor}
      >
        Input Monitor
      </button>
      <div className={styles.knobs}>
        <SliderControl
          kind="knob"
          label={`Trim ${name}`}
          title="Input trim (double-click for 0dB)"
          value={props.trimDb}
          min={MIN_TRIM_DB}
          max={MAX_TRIM_DB}
          step={0.1}
          valueText={trimLabel(props.trimDb)}
          disabled={disabled}
          drag={trimDrag}
          onChange={props.onTrimChange}
          onReset={() => props.onTrimChange(0)}
        />
        <SliderControl
          kind="knob"
          label={`Pan ${name}`}
          title="Pan (double-click to centre)"
          value={panValue}
          min={-PAN_LIMIT}
          max={PAN_LIMIT}
          step={1}
          valueText={panLabel(panValue)}
          disabled={disabled}
          drag={panDrag}
          onChange={props.onPanChange}
          onReset={() => props.onPanChange(0)}
        />
      </div>
      <div className={styles.faderRow}>
        <SliderControl
          kind="fader"
          label={`Volume ${name}`}
          title="Volume (double-click for 0 dB)"
          value={fader}
          min={0}
          max={FADER_MAX}
          step={1}
          valueText={`${gainLabel(props.gain)} dB`}
          disabled={disabled}
          drag={faderDrag}
          onChange={props.onFaderChange}
          onReset={props.onFaderReset}
        />
        <MeterCanvas
          className={styles.meter}
          read={(frame: MeterFrame) => {
            const meter = frame.meters[trackId];
            return meter === undefined ? { left: 0, right: 0 } : { left: meter.peakL, right: meter.peakR, hold: meter.hold };
          }}
        />
      </div>
      <div className={styles.switches}>
        <button
          type="button"
          className={`${styles.switch} ${props.muted ? styles.muted : ''}`}
          aria-label={`Mute ${name}`}
          aria-pressed={props.muted}
          title="Mute"
          disabled={disabled}
          onClick={props.onToggleMute}
        >
          M
        </button>
        <button
          type="button"
          className={`${styles.switch} ${props.soloed ? styles.soloed : ''}`}
          aria-label={`Solo ${name}`}
          aria-pressed={props.soloed}
          title="Solo"
          disabled={disabled}
          onClick={props.onToggleSolo}
        >
          S
        </button>
      </div>
    </div>
  );
}
