import type { MeterFrame } from './meterLoop';
import { MeterCanvas } from './MeterCanvas';
import { FADER_MAX, faderDrag, gainLabel, gainToMasterFader, LEVEL_DEFAULT, levelDrag, levelLabel, masterMeter } from './mappings';
import styles from './MixerDrawer.module.css';
import { SliderControl } from './SliderControl';

export interface MasterStripProps {
  disabled: boolean;
  /** Gain 0..1. */
  masterVolume: number;
  clickVolume: number;
  /** Shown only while in the talkback room. */
  talkbackVolume: number | null;
  /** Fader position 0..100. */
  onMasterFaderChange: (position: number) => void;
  onMasterReset: () => void;
  onClickVolumeChange: (level: number) => void;
  onTalkbackVolumeChange: (level: number) => void;
}

const readMaster = (frame: MeterFrame) => masterMeter(frame.meters, frame.masterVolume);

/** The master fader and meter, with the click's level and, in the talkback room, the talkback's. */
export function MasterStrip(props: MasterStripProps) {
  const { disabled } = props;
  const level = (label: string, title: string, value: number, onChange: (level: number) => void) => (
    <SliderControl
      kind="knob"
      label={label}
      title={title}
      value={value}
      min={0}
      max={1}
      step={0.01}
      valueText={levelLabel(value)}
      disabled={disabled}
      drag={levelDrag}
      onChange={onChange}
      onReset={() => onChange(LEVEL_DEFAULT)}
    />
  );

  return (
    <div className={`${styles.strip} ${styles.master}`} role="group" aria-label="Mixer Master">
      <div className={styles.stripName}>
        <span className={styles.nameText}>Master</span>
      </div>
      <div className={styles.knobs}>
        {level('Click level', 'Click level (double-click for 75%)', props.clickVolume, props.onClickVolumeChange)}
        {props.talkbackVolume !== null &&
          level('Talkback level', 'Talkback level (double-click for 75%)', props.talkbackVolume, props.onTalkbackVolumeChange)}
      </div>
      <div className={styles.faderRow}>
        <SliderControl
          kind="fader"
          label="Master volume"
          title="Master volume (double-click for -3 dB)"
          value={gainToMasterFader(props.masterVolume)}
          min={0}
          max={FADER_MAX}
          step={1}
          valueText={`${gainLabel(props.masterVolume)} dB`}
          disabled={disabled}
          drag={faderDrag}
          onChange={props.onMasterFaderChange}
          onReset={props.onMasterReset}
        />
        <MeterCanvas className={styles.meter} read={readMaster} />
      </div>
    </div>
  );
}
