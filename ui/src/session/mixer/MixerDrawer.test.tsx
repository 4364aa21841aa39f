import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, key, useScreen } from '../../test/dom';
import { doubleClick, named } from '../components/testActions';
import { talkbackState } from '../live/talkbackState';
import { audioState, bindSessionPorts, meterState } from '../store';
import { initialAudioModel } from '../store/model';
import { cancelScheduledSave } from '../store/saving';
import { deferred, recordingPorts, TRACK_A, TRACK_B } from '../store/testSupport';
import { MixerDrawer } from './MixerDrawer';

const fake = await vi.hoisted(async () => (await import('../store/testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);

const screen = useScreen();
let live: ReturnType<typeof recordingPorts>;
let unbind: () => void;

beforeEach(() => {
  fake.reset();
  live = recordingPorts();
  unbind = bindSessionPorts(live.ports);
  talkbackState.setState({ connected: false });
  meterState.setState({ meters: {} });
  // jsdom draws nothing; the meter test puts its own context in.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  audioState.setState({
    ...initialAudioModel(),
    tracks: [
      { id: TRACK_A, name: 'Guitar' },
      { id: TRACK_B, name: 'Bass' },
    ],
    mixerOpen: true,
  });
});

afterEach(() => {
  cancelScheduledSave();
  unbind();
});

const slider = (name: string): HTMLElement => {
  const el = named<HTMLElement>(name);
  if (el === null || el.getAttribute('role') !== 'slider') throw new Error(`no slider "${name}"`);
  return el;
};

/** The arguments of the last call of `cmd`. */
const lastArgs = (cmd: string): Record<string, unknown> | undefined => fake.calls.filter((c) => c.cmd === cmd).at(-1)?.args;

const pointer = async (el: Element, type: string, clientY: number): Promise<void> => {
  await act(async () => {
    el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientY, pointerId: 1, button: 0 }));
  });
};

/** Drags `el` upwards by `pixelsUp` (downwards when negative). */
async function dragUp(el: Element, pixelsUp: number): Promise<void> {
  await pointer(el, 'pointerdown', 300);
  await pointer(el, 'pointermove', 300 - pixelsUp);
  await pointer(el, 'pointerup', 300 - pixelsUp);
}

describe('the strips drive the engine', () => {
  it.each([
    // slider, key, command, argument, its value, the slider's text afterwards
    ['Volume Guitar', 'ArrowUp', 'set_track_volume', 'volume', 1.0285, '+0.2 dB'],
    ['Pan Guitar', 'PageDown', 'set_track_pan', 'pan', -0.1, 'L10'],
    ['Trim Guitar', 'ArrowUp', 'set_track_input_trim', 'trimDb', 0.1, '0dB'],
    ['Master volume', 'ArrowDown', 'set_master_volume', 'volume', 0.6903, '-3.2 dB'],
    ['Click level', 'PageUp', 'set_click_volume', 'volume', 0.85, '85%'],
  ])('%s: %s', async (name, pressed, cmd, arg, value, text) => {
    await screen.render(<MixerDrawer />);
    await key(slider(name), pressed);
    await vi.waitFor(() => expect(lastArgs(cmd)?.[arg]).toBeCloseTo(value, 4));
    expect(lastArgs(cmd)?.['trackId']).toBe(name.endsWith('Guitar') ? TRACK_A : undefined);
    expect(slider(name).getAttribute('aria-valuetext')).toBe(text);
  });

  it.each([
    ['Pan Guitar', 20, 'set_track_pan', 'pan', 0.3],
    ['Trim Guitar', -10, 'set_track_input_trim', 'trimDb', -1.5],
    ['Click level', 20, 'set_click_volume', 'volume', 0.85],
  ])('%s dragged %d px up', async (name, pixels, cmd, arg, value) => {
    await screen.render(<MixerDrawer />);
    await dragUp(slider(name), pixels);
    await vi.waitFor(() => expect(lastArgs(cmd)?.[arg]).toBeCloseTo(value, 6));
  });

  it.each([
    ['Volume Guitar', 'set_track_volume', 'volume', 1],
    ['Pan Guitar', 'set_track_pan', 'pan', 0],
    ['Trim Guitar', 'set_track_input_trim', 'trimDb', 0],
    ['Master volume', 'set_master_volume', 'volume', 0.707],
    ['Click level', 'set_click_volume', 'volume', 0.75],
  ])('double-clicking %s resets it', async (name, cmd, arg, value) => {
    audioState.setState({
      trackVolumes: { [TRACK_A]: 0.3 },
      trackPans: { [TRACK_A]: -0.5 },
      trackInputTrim: { [TRACK_A]: 4 },
      masterVolume: 0.2,
      clickVolume: 0.1,
    });
    await screen.render(<MixerDrawer />);
    await doubleClick(slider(name));
    await vi.waitFor(() => expect(lastArgs(cmd)?.[arg]).toBe(value));
  });

  it('offers the input channels of the device and switches mute, solo and monitoring of its own track', async () => {
    audioState.setState({ inputChannelCount: 3 });
    await screen.render(<MixerDrawer />);
    const input = named<HTMLSelectElement>('Input Bass');
    expect([...(input?.options ?? [])].map((o) => o.text)).toEqual(['None', 'In 1', 'In 2', 'In 3', 'In 1-2']);
    expect(input?.selectedOptions[0]?.text).toBe('In 1');

    for (const name of ['Mute Bass', 'Solo Bass', 'Input Monitor Bass']) await act(async () => button(name)?.click());
    await vi.waitFor(() => expect(lastArgs('set_track_input_monitor')).toEqual({ trackId: TRACK_B, enabled: true }));
    expect(lastArgs('set_track_mute')).toEqual({ trackId: TRACK_B, muted: true });
    expect(lastArgs('set_track_solo')).toEqual({ trackId: TRACK_B, solo: true });
  });
});

describe('arrow keys faster than the engine answers', () => {
  it('step on from the value sent, not the one still shown', async () => {
    const answered = deferred();
    fake.answers.set('set_track_volume', () => answered.promise.then(() => null));
    await screen.render(<MixerDrawer />);
    for (let i = 0; i < 3; i += 1) await key(slider('Volume Guitar'), 'ArrowDown');
    const sentVolumes = fake.calls.filter((c) => c.cmd === 'set_track_volume').map((c) => Number(c.args['volume']));
    // 70.71 → 69.71 → 68.71 → 67.71 on the slider: gain (v / 100)² × 2.
    expect(sentVolumes.map((v) => Math.round(Math.sqrt(v / 2) * 10_000) / 100)).toEqual([69.71, 68.71, 67.71]);
    await act(async () => answered.resolve());
  });
});

describe('while listening', () => {
  it('every control is disabled and neither keys nor double-clicks reach the engine', async () => {
    talkbackState.setState({ connected: true });
    audioState.setState({ recording: true, isRecordingLocally: false, currentRecTrackId: TRACK_A });
    await screen.render(<MixerDrawer />);
    expect(screen.container.textContent).toContain('While listening, all mixer controls are disabled');

    const sliders = [...screen.container.querySelectorAll<HTMLElement>('[role="slider"]')];
    expect(sliders.map((s) => s.getAttribute('aria-label'))).toContain('Talkback level');
    for (const s of sliders) {
      expect(s.getAttribute('aria-disabled'), s.getAttribute('aria-label') ?? '').toBe('true');
      await key(s, 'ArrowUp');
      await doubleClick(s);
    }
    const strips = [...screen.container.querySelectorAll('[role="group"]')];
    const fields = strips.flatMap((g) => [...g.querySelectorAll<HTMLButtonElement | HTMLSelectElement>('button, select')]);
    expect(fields.length).toBeGreaterThan(0);
    expect(fields.filter((f) => !f.disabled).map((f) => f.getAttribute('aria-label'))).toEqual([]);
    expect(fake.calls).toEqual([]);
    expect(live.events).toEqual([]);
  });

  it('is not said while this machine records, and the recording track stands out', async () => {
    audioState.setState({ recording: true, isRecordingLocally: true, currentRecTrackId: TRACK_B });
    await screen.render(<MixerDrawer />);
    expect(screen.container.textContent).not.toContain('While listening');
    expect(slider('Volume Guitar').getAttribute('aria-disabled')).toBe('false');
    const recording = [...screen.container.querySelectorAll('[data-recording]')].map((g) => g.getAttribute('aria-label'));
    expect(recording).toEqual(['Mixer Bass']);
  });
});

describe('the drawer', () => {
  const handle = (): HTMLElement => {
    const el = screen.container.querySelector<HTMLElement>('[role="separator"]');
    if (el === null) throw new Error('no handle');
    return el;
  };

  it.each([
    ['up by 100 px', 100, 350],
    ['up beyond the top', 400, 500],
    ['down beyond the bottom', -300, 150],
  ])('dragging its handle %s', async (_case, pixels, height) => {
    await screen.render(<MixerDrawer />);
    expect(handle().getAttribute('aria-valuenow')).toBe('250');
    await dragUp(handle(), pixels);
    expect(audioState.getState().mixerHeight).toBe(height);
    expect(handle().getAttribute('aria-valuenow')).toBe(String(height));
    const body = document.getElementById(button('Mixer')?.getAttribute('aria-controls') ?? '');
    expect(body?.style.height).toBe(`${height}px`);
  });

  it('opens and closes with its tab', async () => {
    await screen.render(<MixerDrawer />);
    const tab = button('Mixer');
    await act(async () => tab?.click());
    expect(tab?.getAttribute('aria-expanded')).toBe('false');
    expect(screen.container.querySelector('[role="slider"]')).toBeNull();
    await act(async () => tab?.click());
    expect(audioState.getState().mixerOpen).toBe(true);
    expect(named('Volume Bass')).not.toBeNull();
  });

  it.each([
    ['outside a talkback room', false],
    ['in a talkback room', true],
  ])('the talkback level %s', async (_case, connected) => {
    talkbackState.setState({ connected });
    await screen.render(<MixerDrawer />);
    expect(named('Talkback level') !== null).toBe(connected);
    if (!connected) return;
    await key(slider('Talkback level'), 'ArrowDown');
    expect(live.events).toEqual(['setTalkbackReceiveVolume 0.74']);
    expect(audioState.getState().talkbackReceiveVolume).toBe(0.74);
  });
});

describe('meters', () => {
  it('are drawn on the next animation frame from the meter store, without rendering the strips again', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const fills = new Map<HTMLCanvasElement, string[]>();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      const drawn: string[] = [];
      fills.set(this, drawn);
      const ctx = { fillStyle: '', fillRect: () => drawn.push(ctx.fillStyle) };
      return ctx as unknown as CanvasRenderingContext2D;
    } as unknown as typeof HTMLCanvasElement.prototype.getContext);
    const runFrame = () => {
      const due = frames.splice(0);
      for (const run of due) run(0);
    };
    const RED = '#e5484d';

    await screen.render(<MixerDrawer />);
    const [guitar, bass, master] = [...screen.container.querySelectorAll('canvas')].map((c) => fills.get(c) ?? []);
    const strip = named('Mixer Guitar');
    runFrame();
    expect(guitar).not.toContain(RED);

    meterState.setState({ meters: { [TRACK_A]: { peakL: 1, peakR: 0.1, hold: 1, holdAt: 0 } } });
    expect(guitar?.filter((c) => c === RED)).toEqual([]);
    runFrame();
    expect(guitar).toContain(RED);
    expect(bass).not.toContain(RED);
    // The master meter: 0 dB through 0.707 stays out of the red.
    expect(master?.length).toBeGreaterThan(0);
    expect(master).not.toContain(RED);
    expect(named('Mixer Guitar')).toBe(strip);
  });
});
