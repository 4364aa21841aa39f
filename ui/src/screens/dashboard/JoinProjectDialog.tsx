import { type FormEvent, useId, useState } from 'react';
import { errorText } from '../../api/client';
import { acceptInvite, parseJoinInput } from '../../api/endpoints';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { FormFooter } from '../../components/FormFooter';
import controls from '../../styles/controls.module.css';

interface Props {
  onClose: () => void;
  onJoined: () => void;
}

const BARE_CODE = /^[A-Za-z0-9]*$/;

export function JoinProjectDialog({ onClose, onJoined }: Props) {
  const id = useId();
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (input.trim() === '') return setError('Please enter an invite code or paste a link');
    const code = parseJoinInput(input);
    if (code === null) return setError('That is neither an invite code nor an invite link');
    setBusy(true);
    setError(null);
    try {
      await acceptInvite(code);
    } catch (err) {
      setError(errorText(err, 'Failed to join project'));
      setBusy(false);
      return;
    }
    onJoined();
  };

  return (
    <Dialog title="Join a Project" onClose={onClose}>
      <form onSubmit={(event) => void submit(event)} noValidate>
        <Field id={`${id}-code`} label="Invite Code or Link">
          <input
            id={`${id}-code`}
            className={controls.input}
            placeholder="e.g. A3X9K2"
            autoComplete="off"
            spellCheck={false}
            data-autofocus
            value={input}
            // Codes are written in capitals; a pasted link is left exactly as pasted.
            onChange={(e) => setInput(BARE_CODE.test(e.target.value) ? e.target.value.toUpperCase() : e.target.value)}
          />
        </Field>
        <FormFooter error={error} busy={busy} label="Join Project" busyLabel="Joining..." onCancel={onClose} />
      </form>
    </Dialog>
  );
}
