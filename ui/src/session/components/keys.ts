// The session screen's keyboard shortcuts as a pure decision: which action a key asks for.

export type SessionKeyAction =
  | 'play'
  | 'stop'
  | 'stopRecordingAndStop'
  | 'startRecording'
  | 'stopRecording'
  | 'stopAndRewind'
  | 'stopRecordingAndRewind'
  | 'toggleLoop'
  | 'toggleClick'
  | 'clearPunch'
  | 'clearLoop'
  | 'rewind'
  | 'beatBack'
  | 'beatForward';

export interface SessionKeyState {
  recording: boolean;
  playing: boolean;
  /** Another participant records and this machine follows. */
  listening: boolean;
  hasPunchRegion: boolean;
  hasLoopRegion: boolean;
  /** The native bridge is there. */
  bridge: boolean;
}

export interface KeyPress {
  key: string;
  /** The key goes to a text field, a selector or an editable element. */
  editable: boolean;
  /** Ctrl or Cmd is held. */
  modified: boolean;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target.isContentEditable || target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

export function keyPressOf(event: KeyboardEvent): KeyPress {
  return { key: event.key, editable: isEditable(event.target), modified: event.ctrlKey || event.metaKey };
}

const clearRegion = (state: SessionKeyState): SessionKeyAction => (state.hasPunchRegion ? 'clearPunch' : 'clearLoop');

/**
 * The action a key press asks for, or null when the key is left to the page.
 * A listener's keys do nothing: its transport and regions follow the recorder, and
 * anything it sent would reach the recorder in the middle of the take.
 */
export function sessionKeyAction(press: KeyPress, state: SessionKeyState): SessionKeyAction | null {
  if (press.editable || press.modified || !state.bridge || state.listening) return null;
  switch (press.key) {
    case ' ':
      return state.recording ? 'stopRecordingAndStop' : state.playing ? 'stop' : 'play';
    case 'r':
    case 'R':
      return state.recording ? 'stopRecording' : 'startRecording';
    case 'Enter':
      return state.recording ? 'stopRecordingAndRewind' : 'stopAndRewind';
    case 'l':
    case 'L':
      return 'toggleLoop';
    case 'k':
    case 'K':
    case 'm':
    case 'M':
      return 'toggleClick';
    case 'Delete':
    case 'Backspace':
      return clearRegion(state);
    case 'Escape':
      return state.hasPunchRegion || state.hasLoopRegion ? clearRegion(state) : null;
    case 'Home':
      return 'rewind';
    case ',':
      return 'beatBack';
    case '.':
      return 'beatForward';
    default:
      return null;
  }
}
