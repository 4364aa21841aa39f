// Canvases and animation frames for the timeline's tests: every 2D call a canvas receives is
// kept by name, and animation frames wait until the test runs them.

import { vi } from 'vitest';

/** A context that records the names of the calls made on it. */
export function recordingContext(log: string[]): CanvasRenderingContext2D {
  return new Proxy({} as Record<string, unknown>, {
    get: (target, prop) =>
      prop in target ? target[prop as string] : (..._args: unknown[]) => void log.push(String(prop)),
    set: (target, prop, value) => {
      target[prop as string] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
}

/** Stubs requestAnimationFrame and every canvas's context (for a `beforeEach`). */
export function stubCanvasesAndFrames(): { frames: FrameRequestCallback[]; drawn: Map<HTMLCanvasElement, string[]> } {
  const frames: FrameRequestCallback[] = [];
  const drawn = new Map<HTMLCanvasElement, string[]>();
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const log = drawn.get(this) ?? [];
    drawn.set(this, log);
    return recordingContext(log);
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  return { frames, drawn };
}
