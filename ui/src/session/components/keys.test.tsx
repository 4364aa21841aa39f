import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useScreen } from '../../test/dom';
import { type KeyPress, keyPressOf, type SessionKeyAction, type SessionKeyState, sessionKeyAction } from './keys';
import { type SessionKeyHandlers, useSessionKeys } from './useSessionKeys';

const STOPPED: SessionKeyState = { recording: false, playing: false, listening: false, hasPunchRegion: true, hasLoopRegion: true, bridge: true };
const PLAYING: SessionKeyState = { ...STOPPED, playing: true };
const RECORDING: SessionKeyState = { ...STOPPED, playing: true, recording: true };
const LISTENING: SessionKeyState = { ...RECORDING, listening: true };

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({ key, editable: false, modified: false, ...more });

const KEYS = [' ', 'r', 'R', 'Enter', 'l', 'L', 'k', 'K', 'm', 'M', 'Delete', 'Backspace', 'Escape', 'Home', ',', '.'];

describe('the keyboard table', () => {
  it.each<[string, SessionKeyAction, SessionKeyAction, SessionKeyAction]>([
    // key, stopped, playing, recording
    [' ', 'play', 'stop', 'stopRecordingAndStop'],
    ['r', 'startRecording', 'startRecording', 'stopRecording'],
    ['R', 'startRecording', 'startRecording', 'stopRecording'],
    ['Enter', 'stopAndRewind', 'stopAndRewind', 'stopRecordingAndRewind'],
    ['l', 'toggleLoop', 'toggleLoop', 'toggleLoop'],
    ['L', 'toggleLoop', 'toggleLoop', 'toggleLoop'],
    ['k', 'toggleClick', 'toggleClick', 'toggleClick'],
    ['K', 'toggleClick', 'toggleClick', 'toggleClick'],
    ['m', 'toggleClick', 'toggleClick', 'toggleClick'],
    ['M', 'toggleClick', 'toggleClick', 'toggleClick'],
    ['Delete', 'clearPunch', 'clearPunch', 'clearPunch'],
    ['Backspace', 'clearPunch', 'clearPunch', 'clearPunch'],
    ['Escape', 'clearPunch', 'clearPunch', 'clearPunch'],
    ['Home', 'rewind', 'rewind', 'rewind'],
    [',', 'beatBack', 'beatBack', 'beatBack'],
    ['.', 'beatForward', 'beatForward', 'beatForward'],
  ])('%j: stopped → %s, playing → %s, recording → %s', (key, stopped, playing, recording) => {
    expect(sessionKeyAction(press(key), STOPPED)).toBe(stopped);
    expect(sessionKeyAction(press(key), PLAYING)).toBe(playing);
    expect(sessionKeyAction(press(key), RECORDING)).toBe(recording);
  });

  it.each(KEYS)('%j does nothing while listening to another participant', (key) => {
    expect(sessionKeyAction(press(key), LISTENING)).toBeNull();
    expect(sessionKeyAction(press(key), { ...LISTENING, playing: false, recording: false })).toBeNull();
  });

  it.each(KEYS)('%j is left alone in a field, with Ctrl/Cmd held, or without the native bridge', (key) => {
    expect(sessionKeyAction(press(key, { editable: true }), STOPPED)).toBeNull();
    expect(sessionKeyAction(press(key, { modified: true }), STOPPED)).toBeNull();
    expect(sessionKeyAction(press(key), { ...STOPPED, bridge: false })).toBeNull();
  });

  it.each([
    // punch region, loop region, Delete and Backspace, Escape
    [true, true, 'clearPunch', 'clearPunch'],
    [true, false, 'clearPunch', 'clearPunch'],
    [false, true, 'clearLoop', 'clearLoop'],
    [false, false, 'clearLoop', null],
  ])('punch region %s, loop region %s: Delete → %s, Escape → %s', (hasPunchRegion, hasLoopRegion, del, escape) => {
    const state = { ...STOPPED, hasPunchRegion, hasLoopRegion };
    expect(sessionKeyAction(press('Delete'), state)).toBe(del);
    expect(sessionKeyAction(press('Backspace'), state)).toBe(del);
    expect(sessionKeyAction(press('Escape'), state)).toBe(escape);
  });

  it.each(['a', 'x', 'Tab', 'ArrowLeft', 'F2', 'Spacebar'])('%j is not a shortcut', (key) => {
    expect(sessionKeyAction(press(key), STOPPED)).toBeNull();
  });
});

describe('reading a key event', () => {
  /** Puts `target` (with whatever holds it) in the page and reads a key pressed on it. */
  const readOn = (target: Element, init: KeyboardEventInit = {}): KeyPress | null => {
    let root = target;
    while (root.parentElement !== null) root = root.parentElement;
    document.body.append(root);
    let read: KeyPress | null = null;
    target.addEventListener('keydown', (event) => (read = keyPressOf(event as KeyboardEvent)), { once: true });
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', bubbles: true, ...init }));
    root.remove();
    return read;
  };
  const inside = (contenteditable: string) => {
    const box = document.createElement('div');
    box.setAttribute('contenteditable', contenteditable);
    return box.appendChild(document.createElement('span'));
  };

  it.each([
    ['a text field', () => document.createElement('input'), true],
    ['a text area', () => document.createElement('textarea'), true],
    ['a selector', () => document.createElement('select'), true],
    ['text inside an editable element', () => inside('true'), true],
    ['a button', () => document.createElement('button'), false],
    ['text inside an element marked not editable', () => inside('false'), false],
  ])('on %s: editable %s', (_what, make, editable) => {
    expect(readOn(make())).toEqual({ key: 'r', editable, modified: false });
  });

  it.each([{ ctrlKey: true }, { metaKey: true }])('counts %o as a modifier', (init) => {
    expect(readOn(document.createElement('button'), init)?.modified).toBe(true);
  });
});

describe('the keyboard hook', () => {
  const screen = useScreen();
  let handlers: SessionKeyHandlers;

  function Keys({ state }: { state: SessionKeyState }) {
    useSessionKeys(state, handlers);
    return (
      <>
        <button type="button">Focus</button>
        <input aria-label="Name" />
        <div role="dialog" aria-modal="true">
          <button type="button">In dialog</button>
        </div>
      </>
    );
  }

  beforeEach(() => {
    const actions: SessionKeyAction[] = [
      'play', 'stop', 'stopRecordingAndStop', 'startRecording', 'stopRecording', 'stopAndRewind', 'stopRecordingAndRewind',
      'toggleLoop', 'toggleClick', 'clearPunch', 'clearLoop', 'rewind', 'beatBack', 'beatForward',
    ];
    handlers = Object.fromEntries(actions.map((a) => [a, vi.fn()])) as unknown as SessionKeyHandlers;
  });

  const pressOn = (target: Element, key: string, before?: (event: KeyboardEvent) => void) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    if (before !== undefined) before(event);
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  };
  const el = (selector: string) => screen.container.querySelector(selector) as Element;

  it('runs the action the key asks for with the latest state and takes the key', async () => {
    await screen.render(<Keys state={STOPPED} />);
    const taken = pressOn(el('button'), ' ');
    expect(handlers.play).toHaveBeenCalledOnce();
    expect(taken.defaultPrevented).toBe(true);

    await screen.render(<Keys state={PLAYING} />);
    pressOn(el('button'), ' ');
    expect(handlers.stop).toHaveBeenCalledOnce();
    expect(handlers.play).toHaveBeenCalledOnce();
  });

  it('leaves keys typed in a field, pressed in a dialog, or already handled', async () => {
    await screen.render(<Keys state={STOPPED} />);
    const typed = pressOn(el('input'), ' ');
    pressOn(el('[role="dialog"] button'), ' ');
    pressOn(el('button'), 'Escape', (event) => event.preventDefault());
    expect(typed.defaultPrevented).toBe(false);
    expect(handlers.play).not.toHaveBeenCalled();
    expect(handlers.clearPunch).not.toHaveBeenCalled();
  });

  it('does not take a key that asks for nothing, and stops listening when unmounted', async () => {
    await screen.render(<Keys state={{ ...STOPPED, hasLoopRegion: false, hasPunchRegion: false }} />);
    expect(pressOn(el('button'), 'Escape').defaultPrevented).toBe(false);

    await screen.render(<></>);
    pressOn(document.body, 'Home');
    expect(handlers.rewind).not.toHaveBeenCalled();
  });
});
