import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, sentCommands } from '../test/fakeNative';

// A fresh facade whose bridge has not been loaded yet.
async function freshFacade() {
  vi.resetModules();
  delete window.__vorlaneEvents;
  delete window.__vorlaneBeforeQuit;
  return import('./native');
}

describe('the lazy native facade', () => {
  it('answers hasNative without loading the bridge', async () => {
    const native = await freshFacade();
    expect(native.hasNative()).toBe(false);
    installFakeNative();
    expect(native.hasNative()).toBe(true);
    expect(window.__vorlaneEvents).toBeUndefined();
  });

  it('forwards commands and their answers through the bridge', async () => {
    const postMessage = installFakeNative(async () => '{"error":"No project open"}');
    const native = await freshFacade();

    await expect(native.invoke('transport_play', { fromFrame: 0 })).rejects.toBe('No project open');
    expect(sentCommands(postMessage)).toEqual([{ cmd: 'transport_play', args: { fromFrame: 0 } }]);
  });

  it('attaches a listener once the bridge has loaded', async () => {
    const native = await freshFacade();
    const got: unknown[] = [];
    native.listen('transport-position', (p) => got.push(p));

    await native.loadBridge();
    window.__vorlaneEvents?.([['transport-position', { position_frames: 512 }]]);

    expect(got).toEqual([{ position_frames: 512 }]);
  });

  it('never attaches a listener removed before the bridge loaded', async () => {
    const native = await freshFacade();
    const got: unknown[] = [];
    const off = native.listen('transport-position', (p) => got.push(p));
    off();

    await native.loadBridge();
    window.__vorlaneEvents?.([['transport-position', 1]]);

    expect(got).toEqual([]);
  });

  it('registers before-quit hooks that the window runs', async () => {
    const native = await freshFacade();
    const ran: string[] = [];
    native.onBeforeQuit(() => void ran.push('kept'));
    native.onBeforeQuit(() => void ran.push('removed'))();

    await native.loadBridge();
    await window.__vorlaneBeforeQuit?.();

    expect(ran).toEqual(['kept']);
  });
});
