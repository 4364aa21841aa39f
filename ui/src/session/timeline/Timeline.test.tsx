import { act, Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TrackRows } from '../../screens/session/TrackRows';
import { jsonResponse, key, stubFetch, useScreen } from '../../test/dom';
import { named } from '../components/testActions';
import { audioState, bindSessionPorts, timelineState } from '../store';
import { initialAudioModel } from '../store/model';
import { onTransportPosition } from '../store/playhead';
import { cancelScheduledSave } from '../store/saving';
import { recordingPorts, TRACK_A, TRACK_B } from '../store/testSupport';
import { Playhead } from './Playhead';
import { Ruler } from './Ruler';
import { TrackLane } from './TrackLane';
import { stubCanvasesAndFrames } from './testCanvas';

const fake = await vi.hoisted(async () => (await import('../store/testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);

const screen = useScreen();
let unbind: () => void;
let frames: FrameRequestCallback[];
/** Canvas operations, by canvas, so a test can tell what was drawn where. */
let drawn: Map<HTMLCanvasElement, string[]>;

// 80 000 frames over 800 px: 100 frames a pixel; at 120 bpm and 44.1 kHz a beat is 220.5 px.
const BEAT = 22_050;

beforeEach(() => {
  fake.reset();
  unbind = bindSessionPorts(recordingPorts().ports);
  ({ frames, drawn } = stubCanvasesAndFrames());
  audioState.setState({
    ...initialAudioModel(),
    tracks: [
      { id: TRACK_A, name: 'Guitar' },
      { id: TRACK_B, name: 'Bass' },
    ],
  });
  timelineState.setState({ viewStartFrame: 0, viewEndFrame: 80_000, containerWidth: 800, followPlayhead: true, snapEnabled: true });
});

afterEach(() => {
  cancelScheduledSave();
  unbind();
  vi.unstubAllGlobals();
});

const runFrame = (): void => {
  act(() => {
    for (const run of frames.splice(0)) run(0);
  });
};

const lastArgs = (cmd: string): Record<string, unknown> | undefined => fake.calls.filter((c) => c.cmd === cmd).at(-1)?.args;

const ruler = (): HTMLCanvasElement => {
  const el = named<HTMLCanvasElement>('Timeline ruler');
  if (el === null) throw new Error('no ruler');
  return el;
};

interface Press {
  button?: number;
  shiftKey?: boolean;
  altKey?: boolean;
}

async function pointer(el: Element, type: string, clientX: number, press: Press = {}): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX, pointerId: 1, button: 0, ...press }));
  });
}

async function drag(el: Element, from: number, to: number, press: Press = {}): Promise<void> {
  await pointer(el, 'pointerdown', from, press);
  await pointer(el, 'pointermove', (from + to) / 2, press);
  await pointer(el, 'pointerup', to, press);
}

describe('the ruler', () => {
  it.each([
    // gesture, from px, to px, command, its arguments
    ['right-drag', { button: 2 }, 221, 662, 'set_loop_region', { enabled: false, startFrame: BEAT, endFrame: 3 * BEAT }],
    ['right-drag leftwards', { button: 2 }, 662, 221, 'set_loop_region', { enabled: false, startFrame: BEAT, endFrame: 3 * BEAT }],
    ['Alt-drag', { altKey: true }, 0, 441, 'set_loop_region', { enabled: false, startFrame: 0, endFrame: 2 * BEAT }],
    ['Shift+right-drag', { button: 2, shiftKey: true }, 221, 662, 'set_punch_region', { enabled: true, inFrame: BEAT, outFrame: 3 * BEAT }],
  ])('a %s makes a region', async (_gesture, press, from, to, cmd, args) => {
    await screen.render(<Ruler />);
    await drag(ruler(), from, to, press);
    await vi.waitFor(() => expect(lastArgs(cmd)).toEqual(args));
    expect(fake.commands()).not.toContain('transport_set_position');
  });

  it('a right-click without a drag makes no region', async () => {
    await screen.render(<Ruler />);
    await drag(ruler(), 221, 230, { button: 2 });
    expect(fake.commands()).toEqual([]);
  });

  it.each([
    // what is grabbed, from px, to px, the loop afterwards (it was beats 1..3)
    ['the end edge', 667, 884, [BEAT, 4 * BEAT]],
    ['the start edge', 215, 5, [0, 3 * BEAT]],
    ['the whole region', 441, 662, [2 * BEAT, 4 * BEAT]],
    ['the whole region, stopping at 0', 441, 0, [0, 2 * BEAT]],
  ])('dragging %s moves it', async (_what, from, to, [start, end]) => {
    audioState.setState({ loopEnabled: true, loopStartFrame: BEAT, loopEndFrame: 3 * BEAT });
    await screen.render(<Ruler />);
    await drag(ruler(), from ?? 0, to ?? 0);
    await vi.waitFor(() => expect(lastArgs('set_loop_region')).toEqual({ enabled: true, startFrame: start, endFrame: end }));
    expect(fake.commands()).not.toContain('transport_set_position');
  });

  it('a press elsewhere moves the playhead to the nearest beat', async () => {
    await screen.render(<Ruler />);
    await pointer(ruler(), 'pointerdown', 330);
    await pointer(ruler(), 'pointerup', 330);
    await vi.waitFor(() => expect(audioState.getState().positionFrames).toBe(BEAT));
    expect(lastArgs('transport_set_position')).toEqual({ frame: BEAT });
  });

  it.each([
    // where, the command, its arguments
    ['on the punch region', 560, 'set_punch_region', { enabled: false, inFrame: 0, outFrame: 0 }],
    ['on the loop region', 200, 'set_loop_region', { enabled: false, startFrame: 0, endFrame: 0 }],
    ['outside both', 750, 'set_loop_region', { enabled: false, startFrame: 0, endFrame: 0 }],
  ])('a double-click %s clears that region', async (_where, x, cmd, args) => {
    audioState.setState({
      loopEnabled: true,
      loopStartFrame: 10_000,
      loopEndFrame: 30_000,
      punchEnabled: true,
      punchInFrame: 50_000,
      punchOutFrame: 60_000,
    });
    await screen.render(<Ruler />);
    await act(async () => {
      ruler().dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: x }));
    });
    await vi.waitFor(() => expect(lastArgs(cmd)).toEqual(args));
    expect(fake.commands()).toEqual([cmd]);
  });

  it('suppresses the context menu', async () => {
    await screen.render(<Ruler />);
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    await act(async () => void ruler().dispatchEvent(menu));
    expect(menu.defaultPrevented).toBe(true);
  });

  it.each([
    ['ArrowRight', 2 * BEAT, 3 * BEAT],
    ['ArrowLeft', 2 * BEAT, BEAT],
    ['ArrowLeft', 100, 0],
  ])('%s from %i moves the playhead to %i', async (pressed, from, to) => {
    audioState.setState({ positionFrames: from });
    await screen.render(<Ruler />);
    await key(ruler(), pressed);
    await vi.waitFor(() => expect(lastArgs('transport_set_position')).toEqual({ frame: to }));
  });

  it.each([
    // key, the command, its arguments (playhead at beat 2; a bar is four beats; loop 1..3 beats)
    ['[', 'set_loop_region', { enabled: true, startFrame: 2 * BEAT, endFrame: 3 * BEAT }],
    [']', 'set_loop_region', { enabled: true, startFrame: BEAT, endFrame: 2 * BEAT }],
    ['{', 'set_punch_region', { enabled: true, inFrame: 2 * BEAT, outFrame: 6 * BEAT }],
    ['}', 'set_punch_region', { enabled: true, inFrame: 0, outFrame: 2 * BEAT }],
  ])('%s puts a region edge at the playhead', async (pressed, cmd, args) => {
    audioState.setState({ positionFrames: 2 * BEAT, loopEnabled: true, loopStartFrame: BEAT, loopEndFrame: 3 * BEAT });
    await screen.render(<Ruler />);
    await key(ruler(), pressed);
    await vi.waitFor(() => expect(lastArgs(cmd)).toEqual(args));
  });

  it('draws bar numbers and the loop region', async () => {
    audioState.setState({ loopEnabled: true, loopStartFrame: 10_000, loopEndFrame: 30_000 });
    timelineState.setState({ viewEndFrame: 200_000 });
    await screen.render(<Ruler />);
    runFrame();
    const ops = drawn.get(ruler()) ?? [];
    // Bars 1 to 3 start in view: three labels; the loop and the grid are rectangles.
    expect(ops.filter((op) => op === 'fillText')).toHaveLength(3);
    expect(ops.filter((op) => op === 'fillRect').length).toBeGreaterThan(4);
  });
});

describe('a track lane', () => {
  const lane = (): HTMLCanvasElement => {
    const el = named<HTMLCanvasElement>('Timeline Guitar');
    if (el === null) throw new Error('no lane');
    return el;
  };

  it.each([
    // playing, recording, click px, the position asked for (null: none)
    [false, false, 500, 2 * BEAT],
    [false, false, 100, 0],
    [true, false, 500, null],
    [false, true, 500, null],
  ])('playing %s, recording %s: a click at %i px moves the playhead to %s', async (playing, recording, x, frame) => {
    audioState.setState({ playing, recording });
    await screen.render(<TrackLane trackId={TRACK_A} position={0} name="Guitar" />);
    await act(async () => {
      lane().dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x }));
    });
    if (frame === null) expect(fake.commands()).toEqual([]);
    else await vi.waitFor(() => expect(lastArgs('transport_set_position')).toEqual({ frame }));
  });

  it.each([
    // channels, labels drawn
    [1, 0],
    [2, 2],
  ])('draws a %i-channel take, with %i channel labels', async (channels, labels) => {
    const peaks = Array.from({ length: 400 }, () => 0.5);
    audioState.setState({
      trackWaveforms: {
        [TRACK_A]: { peaks, peaksL: peaks, peaksR: peaks, channels, durationMs: 1000, durationFrames: 40_000, sampleRate: 44_100, startFrame: 20_000 },
      },
    });
    await screen.render(<TrackLane trackId={TRACK_A} position={0} name="Guitar" />);
    runFrame();
    const ops = drawn.get(lane()) ?? [];
    // 400 px of take, one bar per pixel column (and per half for stereo), plus the grid lines.
    expect(ops.filter((op) => op === 'fillRect').length).toBeGreaterThanOrEqual(400 * channels);
    expect(ops.filter((op) => op === 'fillText')).toHaveLength(labels);
  });
});

describe('the playhead', () => {
  it('moves on animation frames without rendering the track rows again', async () => {
    let commits = 0;
    await screen.render(
      <Profiler id="rows" onRender={() => (commits += 1)}>
        <TrackRows isOwner={false} />
        <Playhead />
      </Profiler>,
    );
    runFrame();
    const before = commits;
    const line = screen.container.querySelector<HTMLElement>('[data-testid="playhead"]');
    act(() => onTransportPosition({ position_frames: 40_000, playing: true, track_meters: [], rec_peaks: [] }));
    runFrame();
    expect(audioState.getState().positionFrames).toBe(40_000);
    expect(commits).toBe(before);
    expect(line?.style.transform).toBe('translateX(400px)');
  });

  it('renders sixteen playing tracks again only when the view follows the playhead, through 30 s of events', async () => {
    // Each track with a 4000-bin take; the first view is 16 bars at 120 BPM (32 s); the
    // engine reports every 33 ms, with every track's meter.
    const ids = Array.from({ length: 16 }, (_, i) => `0b6f3d1e-0000-4000-8000-${String(i).padStart(12, '0')}`);
    const waveform = {
      peaks: Array.from({ length: 4000 }, (_, i) => Math.abs(Math.sin(i))),
      peaksL: [],
      peaksR: [],
      channels: 1,
      durationMs: 60_000,
      durationFrames: 2_880_000,
      sampleRate: 48_000,
      startFrame: 0,
    };
    audioState.setState({
      sampleRate: 48_000,
      tracks: ids.map((id, i) => ({ id, name: `Track ${i + 1}` })),
      trackWaveforms: Object.fromEntries(ids.map((id) => [id, waveform])),
      trackTakes: Object.fromEntries(ids.map((id) => [id, [{ takeId: `take-${id}`, trackId: id, wavPath: `/t/${id}.wav`, waveform }]])),
      activeTakeId: Object.fromEntries(ids.map((id) => [id, `take-${id}`])),
    });
    timelineState.setState({ viewStartFrame: 0, viewEndFrame: 1_536_000 });
    let commits = 0;
    await screen.render(
      <>
        <Profiler id="rows" onRender={() => (commits += 1)}>
          <TrackRows isOwner={false} />
        </Profiler>
        <Playhead />
      </>,
    );
    runFrame();
    const before = commits;
    let viewMoves = 0;
    const stopCounting = timelineState.subscribe((now, was) => {
      if (now.viewStartFrame !== was.viewStartFrame) viewMoves += 1;
    });
    const events = Math.round(30_000 / 33);
    for (let n = 1; n <= events; n += 1) {
      const meters = ids.map((track_id) => ({ track_id, peak_l: 0.5, peak_r: 0.4 }));
      act(() => onTransportPosition({ position_frames: n * 1584, playing: true, track_meters: meters, rec_peaks: [] }));
      runFrame();
    }
    stopCounting();
    expect(audioState.getState().positionFrames).toBe(events * 1584);
    // Past 80 % of the view (25.6 s) the view jumps once; the rows draw it, and nothing else.
    expect(viewMoves).toBe(1);
    expect(commits - before).toBe(viewMoves);
  });

  it.each([
    // playing, position, the view afterwards
    // 80 % of the view is frame 64 000; past it the playhead goes to 20 %.
    [true, 64_000, [0, 80_000]],
    [true, 64_001, [48_001, 128_001]],
    [false, 90_000, [0, 80_000]],
  ])('playing %s at %i: the view is %o', async (playing, position, [start, end]) => {
    timelineState.setState({ viewStartFrame: 0, viewEndFrame: 80_000 });
    audioState.setState({ playing, positionFrames: position });
    await screen.render(<Playhead />);
    runFrame();
    expect(timelineState.getState()).toMatchObject({ viewStartFrame: start, viewEndFrame: end });
  });
});

describe('the wheel over the timeline', () => {
  it.each([
    // what, the wheel, the view afterwards (from 100 000..180 000, pointer at 400 px = frame 140 000)
    ['Ctrl+wheel down widens at the pointer', { deltaY: 100, ctrlKey: true }, [94_000, 186_000]],
    ['Cmd+wheel up narrows at the pointer', { deltaY: -100, metaKey: true }, [105_200, 174_800]],
    ['a plain wheel scrolls by its pixels', { deltaY: 50 }, [105_000, 185_000]],
    ['a sideways wheel scrolls too', { deltaX: -30 }, [97_000, 177_000]],
  ])('%s', async (_what, wheel, [start, end]) => {
    timelineState.setState({ viewStartFrame: 100_000, viewEndFrame: 180_000 });
    await screen.render(<Ruler />);
    const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: 400, ...wheel });
    await act(async () => void ruler().dispatchEvent(event));
    const view = timelineState.getState();
    expect(view.viewStartFrame).toBeCloseTo(start ?? 0, 6);
    expect(view.viewEndFrame).toBeCloseTo(end ?? 0, 6);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('the visible range', () => {
  it('is saved with the view after a zoom', async () => {
    // The shared mix goes to the server after the view; it is answered and left at that.
    stubFetch(() => jsonResponse({}));
    audioState.setState({ projectId: 'p1' });
    timelineState.setState({ viewStartFrame: 100_000, viewEndFrame: 180_000 });
    await screen.render(<Ruler />);
    const wheel = new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: 400, deltaY: 100, ctrlKey: true });
    await act(async () => void ruler().dispatchEvent(wheel));
    await vi.waitFor(
      () => expect(lastArgs('save_view_state')?.['viewState']).toMatchObject({ viewStartFrame: 94_000, viewEndFrame: 186_000 }),
      { timeout: 2000 },
    );
  });
});
