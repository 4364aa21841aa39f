import { beforeEach, describe, expect, it, vi } from 'vitest';
import { button, click, settle, textOf, useScreen } from '../test/dom';
import { installFakeNative, sentCommands } from '../test/fakeNative';
import { AudioSettingsPanel } from '../session/mixer/AudioSettingsPanel';

const RESULT = { round_trip_frames: 768, round_trip_ms: 16, confidence: 0.9932, offset_frames: 300 };

/** A native side whose calibration answers, with `answer`'s outcome, once `release` was called. */
function fakeNative(answer: () => unknown) {
  let open: () => void = () => {};
  let gate = new Promise<void>((resolve) => {
    open = resolve;
  });
  const native = installFakeNative(async (message) => {
    const { cmd } = JSON.parse(message) as { cmd: string };
    if (cmd === 'list_audio_devices') return JSON.stringify({ ok: { inputs: [], outputs: [] } });
    if (cmd !== 'calibrate_latency') return JSON.stringify({ ok: null });
    await gate;
    gate = new Promise<void>((resolve) => {
      open = resolve;
    });
    try {
      return JSON.stringify({ ok: answer() });
    } catch (err) {
      return JSON.stringify({ error: String(err) });
    }
  });
  return { native, release: () => open() };
}

const alertText = () => document.querySelector('[role="alert"]')?.textContent ?? null;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe("latency calibration in the session's audio settings", () => {
  const screen = useScreen();

  it('calibrates on request and shows the round trip and the confidence', async () => {
    const { native, release } = fakeNative(() => RESULT);
    await screen.render(<AudioSettingsPanel onClose={() => {}} />);
    await settle();
    expect(button('Calibrating...')).toBeNull();

    await click(button('Calibrate latency'));
    await settle();
    expect(button('Calibrating...')?.disabled).toBe(true);
    // The message leaves once the bridge has loaded.
    await vi.waitFor(() =>
      expect(sentCommands(native).filter((c) => c.cmd === 'calibrate_latency')).toEqual([
        { cmd: 'calibrate_latency', args: {} },
      ]),
    );

    release();
    await vi.waitFor(() => expect(textOf()).toContain('Round trip 16.0 ms (768 frames), confidence 99 %'));
    expect(button('Calibrate latency')?.disabled).toBe(false);
    expect(alertText()).toBeNull();
  });

  it('shows why a calibration failed, and no round trip from an earlier one', async () => {
    let fail = false;
    const { release } = fakeNative(() => {
      if (fail) throw 'calibration heard nothing: connect the output to the input and try again';
      return RESULT;
    });
    await screen.render(<AudioSettingsPanel onClose={() => {}} />);
    await settle();
    await click(button('Calibrate latency'));
    await settle();
    release();
    await vi.waitFor(() => expect(textOf()).toContain('Round trip 16.0 ms'));

    fail = true;
    await click(button('Calibrate latency'));
    await settle();
    release();
    await vi.waitFor(() => expect(alertText()).not.toBeNull());
    expect(alertText()).toBe('calibration heard nothing: connect the output to the input and try again');
    expect(textOf()).not.toContain('Round trip');
    expect(button('Calibrate latency')?.disabled).toBe(false);
  });
});
