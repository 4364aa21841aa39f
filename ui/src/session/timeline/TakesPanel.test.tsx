import { act, Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TrackRows } from '../../screens/session/TrackRows';
import { click, key, useScreen } from '../../test/dom';
import { audioState, bindSessionPorts, timelineState, type TakeEntry } from '../store';
import { initialAudioModel } from '../store/model';
import { onTransportPosition } from '../store/playhead';
import { cancelScheduledSave } from '../store/saving';
import { recordingPorts, TRACK_A, TRACK_B } from '../store/testSupport';
import { stubCanvasesAndFrames } from './testCanvas';

const fake = await vi.hoisted(async () => (await import('../store/testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);

const screen = useScreen();
let unbind: () => void;
let frames: FrameRequestCallback[];
/** Canvas calls by canvas. */
let drawn: Map<HTMLCanvasElement, string[]>;

function take(takeId: string, trackId: string, startFrame = 0): TakeEntry {
  return {
    takeId,
    trackId,
    wavPath: `/rec/${takeId}.wav`,
    waveform: {
      peaks: [0.5, 0.5],
      peaksL: [],
      peaksR: [],
      channels: 1,
      durationMs: 1000,
      durationFrames: 44_100,
      sampleRate: 44_100,
      startFrame,
    },
  };
}

beforeEach(() => {
  fake.reset();
  unbind = bindSessionPorts(recordingPorts().ports);
  ({ frames, drawn } = stubCanvasesAndFrames());
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  audioState.setState({
    ...initialAudioModel(),
    projectId: 'p1',
    initialized: true,
    tracks: [
      { id: TRACK_A, name: 'Guitar' },
      { id: TRACK_B, name: 'Bass' },
    ],
    trackTakes: {
      [TRACK_A]: [take('g-1', TRACK_A), take('g-2', TRACK_A, 44_100)],
      [TRACK_B]: [take('b-1', TRACK_B)],
    },
    activeTakeId: { [TRACK_A]: 'g-2', [TRACK_B]: 'b-1' },
  });
  timelineState.setState({ viewStartFrame: 0, viewEndFrame: 80_000, containerWidth: 800 });
});

afterEach(() => {
  cancelScheduledSave();
  unbind();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const takesToggle = (track: string): HTMLButtonElement | null =>
  screen.container.querySelector<HTMLButtonElement>(`button[aria-label$=" takes of ${track}"]`);
const lanes = (track: string): HTMLElement[] => [
  ...screen.container.querySelectorAll<HTMLElement>(`[aria-label="Takes of ${track}"] [role="button"]`),
];
const laneText = (lane: HTMLElement): string => lane.textContent ?? '';

function runFrames(): void {
  for (const run of frames.splice(0)) run(0);
}

async function openGuitarTakes(): Promise<void> {
  await screen.render(<TrackRows isOwner />);
  await click(takesToggle('Guitar'));
}

describe('a track’s takes', () => {
  it('can be opened only on a track with more than one take', async () => {
    await screen.render(<TrackRows isOwner />);
    expect(takesToggle('Bass')).toBeNull();
    expect(screen.container.textContent).toContain('1 take');
    expect(takesToggle('Guitar')?.getAttribute('aria-expanded')).toBe('false');
    expect(lanes('Guitar')).toEqual([]);
  });

  it('opens under the row, one lane per take in order, the active one marked, and closes again', async () => {
    await openGuitarTakes();

    expect(takesToggle('Guitar')?.getAttribute('aria-expanded')).toBe('true');
    const shown = lanes('Guitar');
    expect(shown.map(laneText)).toEqual(['Take 1', 'Take 2Active']);
    expect(shown.map((l) => l.getAttribute('aria-pressed'))).toEqual(['false', 'true']);
    expect(shown.every((l) => l.tabIndex === 0)).toBe(true);
    expect(lanes('Bass')).toEqual([]);

    await click(takesToggle('Guitar'));
    expect(lanes('Guitar')).toEqual([]);
  });

  it('draws each take’s waveform in its lane', async () => {
    await openGuitarTakes();
    runFrames();
    for (const lane of lanes('Guitar')) {
      const canvas = lane.querySelector('canvas');
      expect(canvas).not.toBeNull();
      expect(drawn.get(canvas as HTMLCanvasElement)).toContain('fillRect');
    }
  });

  it.each([
    ['a click', (lane: HTMLElement) => click(lane)],
    ['Enter', (lane: HTMLElement) => key(lane, 'Enter')],
    ['Space', (lane: HTMLElement) => key(lane, ' ')],
  ])('makes the take chosen with %s the active one', async (_how, choose) => {
    await openGuitarTakes();

    await choose(lanes('Guitar')[0] as HTMLElement);
    await act(async () => {});

    expect(fake.calls.filter((c) => c.cmd === 'load_audio_file').map((c) => c.args)).toEqual([
      { trackId: TRACK_A, filePath: '/rec/g-1.wav', startFrame: 0 },
    ]);
    expect(audioState.getState().activeTakeId[TRACK_A]).toBe('g-1');
    expect(lanes('Guitar').map((l) => l.getAttribute('aria-pressed'))).toEqual(['true', 'false']);
  });

  it('ignores other keys on a lane', async () => {
    await openGuitarTakes();
    await key(lanes('Guitar')[0] as HTMLElement, 'a');
    expect(fake.commands()).not.toContain('load_audio_file');
  });

  it('stay still, open, while the playhead moves', async () => {
    let commits = 0;
    await screen.render(
      <Profiler id="rows" onRender={() => (commits += 1)}>
        <TrackRows isOwner />
      </Profiler>,
    );
    await click(takesToggle('Guitar'));
    runFrames();
    const before = commits;
    act(() => onTransportPosition({ position_frames: 40_000, playing: true, track_meters: [], rec_peaks: [] }));
    runFrames();
    expect(audioState.getState().positionFrames).toBe(40_000);
    expect(commits).toBe(before);
  });
});
