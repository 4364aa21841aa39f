import { useEffect, useId } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { Dialog } from '../../components/Dialog';
import { type AudioDevice, deviceLabel } from '../../settings/devices';
import { LatencyCalibration } from '../../settings/LatencyCalibration';
import { audioState, refreshDevices, selectInputDevice, selectOutputDevice } from '../store';
import styles from './AudioSettingsPanel.module.css';
import { isMixedDevices } from './mappings';

export const MIXED_DEVICES_WARNING =
  'Input and output are on different audio interfaces. For best recording accuracy, use the same interface for both.';

interface DeviceListProps {
  title: string;
  devices: readonly AudioDevice[];
  /** A device name; null is the system default. */
  selected: string | null;
  onChoose: (name: string | null) => void;
}

interface Entry {
  key: string;
  name: string | null;
  label: string;
}

function entriesOf(devices: readonly AudioDevice[], selected: string | null): Entry[] {
  const entries: Entry[] = [{ key: 'default', name: null, label: 'System Default' }];
  for (const device of devices) entries.push({ key: `device:${device.name}`, name: device.name, label: deviceLabel(device) });
  // A chosen device that is not plugged in now stays shown, so the choice is never hidden.
  if (selected !== null && !devices.some((d) => d.name === selected)) {
    entries.push({ key: `device:${selected}`, name: selected, label: `${selected} (not connected)` });
  }
  return entries;
}

/** One device list: "System Default" and each device, the current choice checked. */
function DeviceList({ title, devices, selected, onChoose }: DeviceListProps) {
  const headingId = useId();
  return (
    <section className={styles.section}>
      <h3 id={headingId} className={styles.heading}>
        {title}
      </h3>
      <div className={styles.list} role="radiogroup" aria-labelledby={headingId}>
        {entriesOf(devices, selected).map((entry) => {
          const checked = entry.name === selected;
          return (
            <button
              key={entry.key}
              type="button"
              role="radio"
              aria-checked={checked}
              className={`${styles.device} ${checked ? styles.checked : ''}`}
              onClick={() => {
                if (!checked) onChoose(entry.name);
              }}
            >
              <span className={styles.mark} aria-hidden="true">
                {checked ? '✓' : ''}
              </span>
              <span className={styles.label}>{entry.label}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

/**
 * The session's recording input and playback output, read afresh each time the panel opens,
 * and the latency calibration for the pair chosen.
 */
export function AudioSettingsPanel({ onClose }: { onClose: () => void }) {
  const d = audioState(
    useShallow((s) => ({
      inputs: s.inputDevices,
      outputs: s.outputDevices,
      input: s.selectedInputDevice,
      output: s.selectedOutputDevice,
    })),
  );

  useEffect(() => {
    void refreshDevices();
  }, []);

  return (
    <Dialog title="Audio Settings" onClose={onClose}>
      <DeviceList title="Input Device" devices={d.inputs} selected={d.input} onChoose={(name) => void selectInputDevice(name)} />
      <DeviceList title="Output Device" devices={d.outputs} selected={d.output} onChoose={(name) => void selectOutputDevice(name)} />
      <p className={styles.note}>Changes take effect on the next recording or playback.</p>
      {isMixedDevices(d.input, d.output) && (
        <div className={styles.warning} role="alert">
          <strong>Mixed devices</strong>
          <p>{MIXED_DEVICES_WARNING}</p>
        </div>
      )}
      <LatencyCalibration />
    </Dialog>
  );
}
