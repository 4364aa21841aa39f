import { useEffect, useId, useState } from 'react';
import { Field } from '../components/Field';
import controls from '../styles/controls.module.css';
import { type AudioDevice, type AudioDevices, deviceLabel, listAudioDevices } from './devices';
import type { DevicePrefs } from './store';

interface Props {
  value: DevicePrefs;
  onChange: (next: DevicePrefs) => void;
  disabled?: boolean;
}

type Loaded = { state: 'loading' } | { state: 'ready'; devices: AudioDevices } | { state: 'failed'; message: string };

/** The options of one chooser; a saved device that is not connected now stays visible and chosen. */
function DeviceOptions({ devices, chosen }: { devices: AudioDevice[]; chosen: string | null }) {
  const missing = chosen !== null && !devices.some((device) => device.name === chosen);
  return (
    <>
      {devices.map((device) => (
        <option key={device.id} value={device.name}>
          {deviceLabel(device)}
        </option>
      ))}
      {missing && <option value={chosen}>{`${chosen} (not connected)`}</option>}
    </>
  );
}

/** Recording input, monitoring output and talkback microphone. Empty values mean the default. */
export function DeviceFields({ value, onChange, disabled = false }: Props) {
  const id = useId();
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    listAudioDevices().then(
      (devices) => live && setLoaded({ state: 'ready', devices }),
      (err: unknown) => {
        console.error('Failed to list audio devices:', err);
        if (live) setLoaded({ state: 'failed', message: String(err) });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const devices = loaded.state === 'ready' ? loaded.devices : { inputs: [], outputs: [] };
  const busy = disabled || loaded.state === 'loading';
  const pick = (key: keyof DevicePrefs) => (event: React.ChangeEvent<HTMLSelectElement>) =>
    onChange({ ...value, [key]: event.target.value === '' ? null : event.target.value });

  return (
    <>
      <Field id={`${id}-input`} label="Recording Input">
        <select id={`${id}-input`} className={controls.input} value={value.inputDevice ?? ''} disabled={busy} onChange={pick('inputDevice')}>
          <option value="">System Default</option>
          <DeviceOptions devices={devices.inputs} chosen={value.inputDevice} />
        </select>
      </Field>
      <Field id={`${id}-output`} label="Monitoring Output">
        <select id={`${id}-output`} className={controls.input} value={value.outputDevice ?? ''} disabled={busy} onChange={pick('outputDevice')}>
          <option value="">System Default</option>
          <DeviceOptions devices={devices.outputs} chosen={value.outputDevice} />
        </select>
      </Field>
      <Field id={`${id}-talkback`} label="Talkback Microphone">
        <select
          id={`${id}-talkback`}
          className={controls.input}
          value={value.talkbackDeviceId ?? ''}
          disabled={busy}
          onChange={pick('talkbackDeviceId')}
        >
          <option value="">Same as recording input</option>
          <DeviceOptions devices={devices.inputs} chosen={value.talkbackDeviceId} />
        </select>
      </Field>
      {loaded.state === 'failed' && (
        <p className={controls.error} role="alert">
          {`Could not list the audio devices: ${loaded.message}`}
        </p>
      )}
    </>
  );
}
