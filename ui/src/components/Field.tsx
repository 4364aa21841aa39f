// A form field: its visible label above the control that `id` names.

import type { ReactNode } from 'react';
import controls from '../styles/controls.module.css';

interface FieldProps {
  /** The id of the control inside, which the label points at. */
  id: string;
  label: string;
  children: ReactNode;
}

export function Field({ id, label, children }: FieldProps) {
  return (
    <div className={controls.field}>
      <label className={controls.label} htmlFor={id}>
        {label}
      </label>
      {children}
    </div>
  );
}
