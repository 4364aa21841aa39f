import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, sentCommands } from '../src/test/fakeNative';

// A fresh page for every test: window.vorlaneTest is created when the module loads.
async function loadPage() {
  vi.resetModules();
  await import('./bridge-test');
  const page = window.vorlaneTest;
  if (page === undefined) throw new Error('the page did not install window.vorlaneTest');
  return page;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('window.vorlaneTest', () => {
  it('turns every answer into data, never a rejection', async () => {
    const page = await loadPage();
    expect(page.hasNative()).toBe(false);
    expect(await page.invoke('get_api_url')).toEqual({
      error: 'get_api_url: the native bridge is not available (running outside the Vorlane window)',
    });

    installFakeNative(async (message) =>
      JSON.parse(message).cmd === 'good' ? '{"ok":{"n":1}}' : '{"error":"bad command"}',
    );
    expect(page.hasNative()).toBe(true);
    expect(await page.invoke('good', {})).toEqual({ ok: { n: 1 } });
    expect(await page.invoke('bad')).toEqual({ error: 'bad command' });
  });

  it('records the events it listens to, in arrival order, once each', async () => {
    const page = await loadPage();
    expect(page.receivedCount('meter')).toBe(0);
    page.listen('meter');
    page.listen('meter'); // listening twice must not record twice

    window.__vorlaneEvents?.([
      ['meter', 1],
      ['other', 'x'],
      ['meter', 2],
    ]);

    expect(page.received['meter']).toEqual([1, 2]);
    expect(page.receivedCount('meter')).toBe(2);
    expect(page.received['other']).toBeUndefined();
  });

  it('runs the installed commands in order before quitting, and only the latest plan', async () => {
    const order: string[] = [];
    const postMessage = installFakeNative(async (message) => {
      const { cmd } = JSON.parse(message) as { cmd: string };
      order.push(`start ${cmd}`);
      await Promise.resolve();
      order.push(`end ${cmd}`);
      return cmd === 'transport_stop' ? '{"error":"not playing"}' : '{"ok":true}';
    });
    const page = await loadPage();

    await window.__vorlaneBeforeQuit?.();
    expect(page.beforeQuitCalls).toBe(0);

    page.installBeforeQuit([['ignored', {}]]);
    page.installBeforeQuit([
      ['transport_stop', {}],
      ['stop_recording', { keep: true }],
    ]);
    await window.__vorlaneBeforeQuit?.();

    expect(page.beforeQuitCalls).toBe(1);
    expect(sentCommands(postMessage)).toEqual([
      { cmd: 'transport_stop', args: {} },
      { cmd: 'stop_recording', args: { keep: true } },
    ]);
    expect(order).toEqual(['start transport_stop', 'end transport_stop', 'start stop_recording', 'end stop_recording']);
    expect(page.beforeQuitResults).toEqual([{ error: 'not playing' }, { ok: true }]);
  });

  it('counts timer ticks', async () => {
    const page = await loadPage();
    vi.advanceTimersByTime(100);
    expect(page.ticks).toBe(10);
  });
});
