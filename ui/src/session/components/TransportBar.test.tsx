import { describe, expect, it, vi } from 'vitest';
import { button, click, key, type, useScreen } from '../../test/dom';
import { doubleClick, leave, named } from './testActions';
import { TransportBar, type TransportBarProps } from './TransportBar';

function props(over: Partial<TransportBarProps> = {}): TransportBarProps {
  return {
    bridge: true,
    ready: true,
    playing: false,
    recording: false,
    listening: false,
    hasArmedTrack: true,
    positionFrames: 0,
    sampleRate: 48000,
    bpm: 120,
    timeSigNumerator: 4,
    timeSigDenominator: 4,
    loopEnabled: false,
    hasLoopRegion: true,
    punchEnabled: false,
    hasPunchRegion: true,
    clickOn: false,
    countIn: false,
    zoom: 40,
    onZoomChange: vi.fn(),
    onRewind: vi.fn(),
    onPlayPause: vi.fn(),
    onStop: vi.fn(),
    onRecord: vi.fn(),
    onToggleLoop: vi.fn(),
    onTogglePunch: vi.fn(),
    onToggleClick: vi.fn(),
    onToggleCountIn: vi.fn(),
    onTempoCommit: vi.fn(),
    ...over,
  };
}

const screen = useScreen();

/** Each transport button as "name" or "name (off)", in the order Tab reaches them. */
function buttons(): string[] {
  return [...screen.container.querySelectorAll('button')]
    .filter((b) => b.getAttribute('aria-keyshortcuts') === null)
    .map((b) => `${b.getAttribute('aria-label') ?? b.textContent}${b.disabled ? ' (off)' : ''}`);
}

const titleOf = (name: string) => button(name)?.title;
const text = () => screen.container.textContent ?? '';

describe('the transport buttons', () => {
  it.each<[string, Partial<TransportBarProps>, string[]]>([
    ['stopped with a track armed', {}, ['Rewind', 'Play', 'Stop', 'Record', 'Loop', 'Punch', 'Metronome', 'Count-in']],
    [
      'without the native bridge',
      { bridge: false },
      ['Rewind (off)', 'Play (off)', 'Stop (off)', 'Record (off)', 'Loop (off)', 'Punch (off)', 'Metronome (off)', 'Count-in (off)'],
    ],
    [
      'listening to another participant',
      { recording: true, playing: true, listening: true },
      ['Rewind (off)', 'Pause (off)', 'Stop (off)', 'Stop Recording (off)', 'Loop (off)', 'Punch (off)', 'Metronome (off)', 'Count-in (off)'],
    ],
    [
      'recording here',
      { recording: true, playing: true },
      ['Rewind (off)', 'Pause', 'Stop', 'Stop Recording', 'Loop', 'Punch', 'Metronome', 'Count-in'],
    ],
    ['with no track armed', { hasArmedTrack: false }, ['Rewind', 'Play', 'Stop', 'Record (off)', 'Loop', 'Punch', 'Metronome', 'Count-in']],
    [
      'without regions',
      { hasLoopRegion: false, hasPunchRegion: false },
      ['Rewind', 'Play', 'Stop', 'Record', 'Loop (off)', 'Punch (off)', 'Metronome', 'Count-in'],
    ],
  ])('%s', async (_case, over, expected) => {
    await screen.render(<TransportBar {...props(over)} />);
    expect(buttons()).toEqual(expected);
  });

  it.each<[string, Partial<TransportBarProps>, Record<string, string>]>([
    [
      'stopped, regions set but off',
      {},
      { Play: 'Play', Record: 'Record', Loop: 'Enable loop', Punch: 'Enable punch in/out', Metronome: 'Metronome', 'Count-in': 'Enable 1-bar count-in' },
    ],
    [
      'playing with everything on',
      { playing: true, loopEnabled: true, punchEnabled: true, clickOn: true, countIn: true },
      { Pause: 'Pause', Loop: 'Disable loop', Punch: 'Disable punch in/out', 'Count-in': 'Disable count-in' },
    ],
    [
      'without regions',
      { hasLoopRegion: false, hasPunchRegion: false },
      { Loop: 'Right-click+drag ruler to set loop region', Punch: 'Shift+right-click+drag ruler to set punch region' },
    ],
    ['recording', { recording: true, playing: true }, { 'Stop Recording': 'Stop Recording' }],
  ])('titles when %s', async (_case, over, titles) => {
    await screen.render(<TransportBar {...props(over)} />);
    for (const [name, title] of Object.entries(titles)) expect(titleOf(name), name).toBe(title);
  });

  it('shows which switches are on', async () => {
    await screen.render(<TransportBar {...props({ loopEnabled: true, clickOn: true })} />);
    const pressed = (name: string) => button(name)?.getAttribute('aria-pressed');
    expect([pressed('Loop'), pressed('Punch'), pressed('Metronome'), pressed('Count-in')]).toEqual(['true', 'false', 'true', 'false']);
  });

  it.each<[string, keyof TransportBarProps]>([
    ['Rewind', 'onRewind'],
    ['Play', 'onPlayPause'],
    ['Stop', 'onStop'],
    ['Record', 'onRecord'],
    ['Loop', 'onToggleLoop'],
    ['Punch', 'onTogglePunch'],
    ['Metronome', 'onToggleClick'],
    ['Count-in', 'onToggleCountIn'],
  ])('%s calls %s', async (name, callback) => {
    const p = props();
    await screen.render(<TransportBar {...p} />);
    await click(button(name));
    expect(p[callback]).toHaveBeenCalledOnce();
  });
});

describe('the readouts', () => {
  it.each<[string, Partial<TransportBarProps>, string[], string | null]>([
    ['before the engine is ready', { ready: false, positionFrames: 0 }, ['Bar 0', '0:00.0'], null],
    ['at 3 s in 3/4 at 48 kHz', { positionFrames: 144000, timeSigNumerator: 3, timeSigDenominator: 4 }, ['3.1', '0:03.0', '3/4', '48 kHz'], null],
    ['recording here at 44.1 kHz', { recording: true, playing: true, sampleRate: 44100, positionFrames: 22050 }, ['1.2', '0:00.5', '44.1 kHz'], 'REC'],
    ['listening', { recording: true, playing: true, listening: true }, ['120 BPM', '4/4'], 'LISTENING'],
  ])('%s', async (_case, over, shown, badge) => {
    await screen.render(<TransportBar {...props(over)} />);
    for (const piece of shown) expect(text()).toContain(piece);
    expect(screen.container.querySelector('[role="status"]')?.textContent || null).toBe(badge);
  });

  it('moves the zoom slider through its callback', async () => {
    const p = props();
    await screen.render(<TransportBar {...p} />);
    const slider = named('Timeline zoom');
    expect(slider?.value).toBe('40');
    await type(slider, '75');
    expect(p.onZoomChange).toHaveBeenCalledWith(75);
  });
});

describe('editing tempo and metre', () => {
  const field = () => document.activeElement as HTMLInputElement;

  it.each<[string, string, 'Enter' | 'Escape' | 'blur', [number, number, number] | null]>([
    ['a new tempo, Enter', '96', 'Enter', [96, 4, 4]],
    ['a new tempo, leaving the field', '200', 'blur', [200, 4, 4]],
    ['the lowest tempo', '20', 'Enter', [20, 4, 4]],
    ['a tempo too slow', '19', 'Enter', null],
    ['a tempo too fast', '1000', 'Enter', null],
    ['a fractional tempo', '96.5', 'Enter', null],
    ['the same tempo', '120', 'Enter', null],
    ['a new tempo, Escape', '96', 'Escape', null],
  ])('BPM: %s', async (_case, typed, how, committed) => {
    const p = props();
    await screen.render(<TransportBar {...p} />);
    await doubleClick(button('Tempo 120 BPM'));
    expect(field().getAttribute('aria-label')).toBe('Tempo in BPM');
    expect(field().value).toBe('120');
    await type(field(), typed);
    if (how === 'blur') await leave(field());
    else await key(field(), how);
    if (committed === null) expect(p.onTempoCommit).not.toHaveBeenCalled();
    else expect(p.onTempoCommit).toHaveBeenCalledExactlyOnceWith(...committed);
    expect(named('Tempo in BPM')).toBeNull();
  });

  it.each<[string, 'Enter' | 'Escape', [number, number, number] | null]>([
    ['7/8', 'Enter', [120, 7, 8]],
    ['6 / 8', 'Enter', [120, 6, 8]],
    ['0/8', 'Enter', null],
    ['7/', 'Enter', null],
    ['7/8', 'Escape', null],
  ])('time signature %j with %s', async (typed, how, committed) => {
    const p = props();
    await screen.render(<TransportBar {...p} />);
    await doubleClick(button('Time signature 4/4'));
    expect(field().value).toBe('4/4');
    await type(field(), typed);
    await key(field(), how);
    if (committed === null) expect(p.onTempoCommit).not.toHaveBeenCalled();
    else expect(p.onTempoCommit).toHaveBeenCalledExactlyOnceWith(...committed);
  });

  it('returns focus to the tempo after Enter, and opens with F2 too', async () => {
    await screen.render(<TransportBar {...props()} />);
    await key(button('Tempo 120 BPM'), 'F2');
    await key(field(), 'Enter');
    expect(document.activeElement).toBe(button('Tempo 120 BPM'));
  });

  it('cannot be edited while listening', async () => {
    await screen.render(<TransportBar {...props({ recording: true, playing: true, listening: true })} />);
    expect(button('Tempo 120 BPM')?.disabled).toBe(true);
    await doubleClick(button('Tempo 120 BPM'));
    expect(named('Tempo in BPM')).toBeNull();
  });
});
