// A track's input assignment as the header's selector offers it, and the trim's label.

/** Channels counted from 0. */
export type InputAssignment =
  | { type: 'none' }
  | { type: 'mono'; channel: number }
  | { type: 'stereo'; left: number; right: number };

export interface InputChoice {
  /** Stable text for a selector's option value. */
  key: string;
  label: string;
  assignment: InputAssignment;
}

export function inputKey(assignment: InputAssignment): string {
  switch (assignment.type) {
    case 'none':
      return 'none';
    case 'mono':
      return `mono:${assignment.channel}`;
    case 'stereo':
      return `stereo:${assignment.left}-${assignment.right}`;
  }
}

/** "None", "In {n}" or "In {a}-{b}", channels counted from 1. */
export function inputLabel(assignment: InputAssignment): string {
  switch (assignment.type) {
    case 'none':
      return 'None';
    case 'mono':
      return `In ${assignment.channel + 1}`;
    case 'stereo':
      return `In ${assignment.left + 1}-${assignment.right + 1}`;
  }
}

const choice = (assignment: InputAssignment): InputChoice => ({ key: inputKey(assignment), label: inputLabel(assignment), assignment });

/** "None", each channel alone, then the pairs 1-2, 3-4, ... that fit whole. */
export function inputChoices(channelCount: number): InputChoice[] {
  const count = Math.max(0, Math.floor(channelCount));
  const choices = [choice({ type: 'none' })];
  for (let channel = 0; channel < count; channel++) choices.push(choice({ type: 'mono', channel }));
  for (let left = 0; left + 1 < count; left += 2) choices.push(choice({ type: 'stereo', left, right: left + 1 }));
  return choices;
}

export const MIN_TRIM_DB = -6;
export const MAX_TRIM_DB = 12;

/** "0dB", or the trim in whole dB with its sign ("+3dB", "-2dB"). */
export function trimLabel(db: number): string {
  const whole = Math.round(db);
  if (whole === 0) return '0dB';
  return `${whole > 0 ? '+' : ''}${whole}dB`;
}
