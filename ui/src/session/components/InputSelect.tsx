import { type InputAssignment, inputChoices, inputKey, inputLabel } from './trackInput';

interface InputSelectProps {
  label: string;
  className: string | undefined;
  assignment: InputAssignment;
  channelCount: number;
  disabled: boolean;
  onChange: (assignment: InputAssignment) => void;
}

/**
 * A track's input: none, one channel or a pair of the device's. An assignment the device no
 * longer offers (it has fewer channels now) stays shown until another is chosen.
 */
export function InputSelect(props: InputSelectProps) {
  const choices = inputChoices(props.channelCount);
  const current = inputKey(props.assignment);
  const offered = choices.some((c) => c.key === current);
  return (
    <select
      className={props.className}
      aria-label={props.label}
      value={current}
      disabled={props.disabled}
      onChange={(event) => {
        const chosen = choices.find((c) => c.key === event.target.value);
        if (chosen !== undefined) props.onChange(chosen.assignment);
      }}
    >
      {choices.map((c) => (
        <option key={c.key} value={c.key}>
          {c.label}
        </option>
      ))}
      {!offered && <option value={current}>{inputLabel(props.assignment)}</option>}
    </select>
  );
}
