import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { button, click, key, type, useScreen } from '../../test/dom';
import { TRACK_COLORS } from './palettes';
import { doubleClick, leave, named } from './testActions';
import { TrackHeader, type TrackHeaderProps } from './TrackHeader';

function props(over: Partial<TrackHeaderProps> = {}): TrackHeaderProps {
  return {
    name: 'Bass',
    position: 2,
    armed: false,
    muted: false,
    soloed: false,
    recording: false,
    takeCount: 3,
    isOwner: true,
    listening: false,
    inputChannelCount: 2,
    inputAssignment: { type: 'mono', channel: 0 },
    inputMonitor: false,
    inputTrim: 0,
    onRename: vi.fn(),
    onToggleArm: vi.fn(),
    onToggleMute: vi.fn(),
    onToggleSolo: vi.fn(),
    onDelete: vi.fn(),
    onInputAssignmentChange: vi.fn(),
    onToggleInputMonitor: vi.fn(),
    onInputTrimChange: vi.fn(),
    ...over,
  };
}

const screen = useScreen();
const text = () => screen.container.textContent ?? '';
const contextMenu = async () => {
  const header = screen.container.querySelector('[role="group"]');
  await act(async () => {
    header?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  });
};

describe('renaming a track', () => {
  const field = () => named('Track name');

  it.each<[string, string, 'Enter' | 'Escape' | 'blur', string | null]>([
    ['a new name, Enter', 'Bass DI', 'Enter', 'Bass DI'],
    ['a new name, leaving the field', 'Low end', 'blur', 'Low end'],
    ['spaces around a new name', '  Synth  ', 'Enter', 'Synth'],
    ['the same name', 'Bass', 'Enter', null],
    ['the same name with spaces', ' Bass ', 'blur', null],
    ['a blank name', '   ', 'Enter', null],
    ['a new name, Escape', 'Bass DI', 'Escape', null],
  ])('%s', async (_case, typed, how, renamed) => {
    const p = props();
    await screen.render(<TrackHeader {...p} />);
    await doubleClick(button('Bass'));
    expect(field()?.value).toBe('Bass');
    await type(field(), typed);
    if (how === 'blur') await leave(field());
    else await key(field(), how);
    if (renamed === null) expect(p.onRename).not.toHaveBeenCalled();
    else expect(p.onRename).toHaveBeenCalledExactlyOnceWith(renamed);
    expect(field()).toBeNull();
  });

  it('commits once when Enter is followed by the field going away', async () => {
    const p = props();
    await screen.render(<TrackHeader {...p} />);
    await doubleClick(button('Bass'));
    await type(field(), 'Keys');
    await key(field(), 'Enter');
    expect(p.onRename).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(button('Bass'));
  });
});

describe('the track switches', () => {
  it.each<[string, keyof TrackHeaderProps, keyof TrackHeaderProps, string]>([
    ['Arm Bass', 'armed', 'onToggleArm', 'R'],
    ['Mute Bass', 'muted', 'onToggleMute', 'M'],
    ['Solo Bass', 'soloed', 'onToggleSolo', 'S'],
    ['Input Monitor Bass', 'inputMonitor', 'onToggleInputMonitor', 'Input Monitor'],
  ])('%s shows its state and calls back', async (name, flag, callback, label) => {
    const p = props();
    await screen.render(<TrackHeader {...p} />);
    expect(button(name)?.textContent).toBe(label);
    expect(button(name)?.getAttribute('aria-pressed')).toBe('false');
    await click(button(name));
    expect(p[callback]).toHaveBeenCalledOnce();
    await screen.render(<TrackHeader {...props({ [flag]: true })} />);
    expect(button(name)?.getAttribute('aria-pressed')).toBe('true');
  });

  it('marks the recording track, counts takes and takes its colour from its position', async () => {
    await screen.render(<TrackHeader {...props({ recording: true, takeCount: 1 })} />);
    expect(text()).toContain('REC');
    expect(text()).toContain('1 take');
    const bar = screen.container.querySelector<HTMLElement>('[aria-hidden="true"]');
    expect(bar?.style.background).not.toBe('');
    await screen.render(<TrackHeader {...props({ position: 2 + TRACK_COLORS.length })} />);
    expect(screen.container.querySelector<HTMLElement>('[aria-hidden="true"]')?.style.background).toBe(bar?.style.background);
    expect(text()).not.toContain('REC');
    expect(text()).toContain('3 takes');
  });
});

describe('the input controls', () => {
  const selector = () => named<HTMLSelectElement>('Input for Bass');

  it('offers the choices of the device and hands back the chosen assignment', async () => {
    const p = props({ inputChannelCount: 4 });
    await screen.render(<TrackHeader {...p} />);
    expect([...(selector()?.options ?? [])].map((o) => o.text)).toEqual(['None', 'In 1', 'In 2', 'In 3', 'In 4', 'In 1-2', 'In 3-4']);
    expect(selector()?.selectedOptions[0]?.text).toBe('In 1');
    const chosen = [...(selector()?.options ?? [])].find((o) => o.text === 'In 3-4');
    await type(selector(), chosen?.value ?? '');
    expect(p.onInputAssignmentChange).toHaveBeenCalledWith({ type: 'stereo', left: 2, right: 3 });
  });

  it('keeps showing a choice the device no longer offers', async () => {
    await screen.render(<TrackHeader {...props({ inputChannelCount: 1, inputAssignment: { type: 'stereo', left: 2, right: 3 } })} />);
    expect(selector()?.selectedOptions[0]?.text).toBe('In 3-4');
  });

  it.each([
    [0, '0dB'],
    [4.6, '+5dB'],
    [-3.2, '-3dB'],
  ])('trim %f dB reads %s', async (db, label) => {
    await screen.render(<TrackHeader {...props({ inputTrim: db })} />);
    const trim = named('Input trim Bass');
    expect(trim?.getAttribute('aria-valuetext')).toBe(label);
    expect(screen.container.querySelector('output')?.textContent).toBe(label);
  });

  it('sets the trim in tenths of a dB and resets it on double-click', async () => {
    const p = props();
    await screen.render(<TrackHeader {...p} />);
    const trim = named('Input trim Bass');
    expect([trim?.min, trim?.max, trim?.step]).toEqual(['-6', '12', '0.1']);
    await type(trim, '7.3');
    expect(p.onInputTrimChange).toHaveBeenLastCalledWith(7.3);
    await doubleClick(trim);
    expect(p.onInputTrimChange).toHaveBeenLastCalledWith(0);
  });
});

describe('deleting and listening', () => {
  it("asks the owner on the context menu and deletes on 'Yes'", async () => {
    const p = props();
    await screen.render(<TrackHeader {...p} />);
    await contextMenu();
    expect(text()).toContain('Delete?');
    expect(document.activeElement).toBe(button('No'));
    await click(button('No'));
    expect(button('Yes')).toBeNull();
    expect(p.onDelete).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(button('Bass'));

    await contextMenu();
    await key(button('No'), 'Escape');
    expect(button('Yes')).toBeNull();

    await contextMenu();
    await click(button('Yes'));
    expect(p.onDelete).toHaveBeenCalledOnce();
    expect(button('Yes')).toBeNull();
  });

  it.each([
    ['the menu key', 'ContextMenu', {}, true],
    ['Shift+F10', 'F10', { shiftKey: true }, true],
    ['F10 alone', 'F10', {}, false],
  ])('opens the question from the keyboard with %s on the name', async (_case, name, init, opens) => {
    await screen.render(<TrackHeader {...props()} />);
    await key(button('Bass'), name, init);
    expect(text().includes('Delete?')).toBe(opens);
  });

  it.each([
    ['a participant who is not the owner', { isOwner: false }],
    ['the owner while listening', { listening: true }],
  ])('offers no deletion to %s', async (_case, over) => {
    await screen.render(<TrackHeader {...props(over)} />);
    await contextMenu();
    await key(button('Bass'), 'ContextMenu');
    expect(text()).not.toContain('Delete?');
  });

  it('disables every control while listening', async () => {
    await screen.render(<TrackHeader {...props({ listening: true })} />);
    const controls = [...screen.container.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLSelectElement>('button, input, select')];
    expect(controls.length).toBe(7);
    expect(controls.filter((c) => !c.disabled).map((c) => c.getAttribute('aria-label'))).toEqual([]);
  });
});
