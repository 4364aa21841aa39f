import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, sentCommands } from '../test/fakeNative';

type Bridge = typeof import('./bridge');

// Each test gets a fresh bridge module: listeners and hooks live in module state.
async function freshBridge(): Promise<Bridge> {
  vi.resetModules();
  return import('./bridge');
}

/** What a promise settled with, so cases can compare rejections by value. */
async function outcome(promise: Promise<unknown>): Promise<{ ok: unknown } | { rejected: unknown }> {
  try {
    return { ok: await promise };
  } catch (reason) {
    return { rejected: reason };
  }
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('invoke without the native window', () => {
  it('rejects every call with a text naming the command', async () => {
    const bridge = await freshBridge();
    expect(bridge.hasNative()).toBe(false);
    for (const cmd of ['get_api_url', 'transport_play']) {
      expect(await outcome(bridge.invoke(cmd, { x: 1 }))).toEqual({
        rejected: `${cmd}: the native bridge is not available (running outside the Vorlane window)`,
      });
    }
  });
});

describe('invoke with the native window', () => {
  it('sends {cmd, args} as JSON text, with args defaulting to an empty object', async () => {
    const postMessage = installFakeNative();
    const bridge = await freshBridge();
    expect(bridge.hasNative()).toBe(true);

    await bridge.invoke('transport_stop');
    await bridge.invoke('set_track_volume', { trackId: 't1', volume: 0.5, extra: [1, 'two'] });

    for (const [message] of postMessage.mock.calls) expect(typeof message).toBe('string');
    expect(sentCommands(postMessage)).toEqual([
      { cmd: 'transport_stop', args: {} },
      { cmd: 'set_track_volume', args: { trackId: 't1', volume: 0.5, extra: [1, 'two'] } },
    ]);
  });

  const answers: Array<{ name: string; reply: () => Promise<unknown>; expected: unknown }> = [
    { name: 'a number', reply: async () => '{"ok":42}', expected: { ok: 42 } },
    { name: 'null', reply: async () => '{"ok":null}', expected: { ok: null } },
    { name: 'an object', reply: async () => '{"ok":{"devices":[{"name":"hw:0"}]}}', expected: { ok: { devices: [{ name: 'hw:0' }] } } },
    { name: 'a text', reply: async () => '{"ok":"http://srv:47800"}', expected: { ok: 'http://srv:47800' } },
    { name: 'an error text', reply: async () => '{"error":"Device unavailable"}', expected: { rejected: 'Device unavailable' } },
    {
      name: 'an answer that is not JSON',
      reply: async () => 'garbage',
      expected: { rejected: 'list_audio_devices: unreadable answer from the native side: garbage' },
    },
    {
      name: 'JSON with neither ok nor error',
      reply: async () => '{"result":1}',
      expected: { rejected: 'list_audio_devices: unreadable answer from the native side: {"result":1}' },
    },
    {
      name: 'a rejected postMessage',
      reply: async () => {
        throw new Error('handler gone');
      },
      expected: { rejected: 'list_audio_devices: the native bridge failed: handler gone' },
    },
    {
      name: 'a postMessage that throws at once',
      reply: () => {
        throw new TypeError('not callable');
      },
      expected: { rejected: 'list_audio_devices: the native bridge failed: not callable' },
    },
  ];

  it.each(answers)('settles $name', async ({ reply, expected }) => {
    installFakeNative(reply);
    const bridge = await freshBridge();
    expect(await outcome(bridge.invoke('list_audio_devices'))).toEqual(expected);
  });

  it('rejects arguments that cannot become JSON without calling the native side', async () => {
    const postMessage = installFakeNative();
    const bridge = await freshBridge();
    const cyclic: Record<string, unknown> = {};
    cyclic['self'] = cyclic;

    const result = await outcome(bridge.invoke('save_view_state', { state: cyclic }));

    expect(result).toMatchObject({ rejected: expect.stringMatching(/^save_view_state: arguments cannot be sent/) });
    expect(postMessage).not.toHaveBeenCalled();
  });
});

describe('events', () => {
  it('delivers a native batch in order, each event to its own listeners', async () => {
    const bridge = await freshBridge();
    const log: string[] = [];
    bridge.listen<number>('a', (p) => log.push(`a${p}`));
    bridge.listen<number>('b', (p) => log.push(`b${p}`));
    bridge.listen<number>('a', (p) => log.push(`a'${p}`));

    window.__vorlaneEvents?.([
      ['a', 1],
      ['b', 2],
      ['c', 99],
      ['a', 3],
    ]);

    expect(log).toEqual(['a1', "a'1", 'b2', 'a3', "a'3"]);
  });

  it('stops delivering to a listener once unlistened, and only to that one', async () => {
    const bridge = await freshBridge();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const offFirst = bridge.listen('tick', (p) => first.push(p));
    bridge.listen('tick', (p) => second.push(p));

    window.__vorlaneEvents?.([['tick', 1]]);
    offFirst();
    offFirst(); // a second call changes nothing
    window.__vorlaneEvents?.([['tick', 2]]);

    expect(first).toEqual([1]);
    expect(second).toEqual([1, 2]);
  });

  it('treats the same handler registered twice as two registrations', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    const handler = (p: unknown) => got.push(p);
    const off = bridge.listen('e', handler);
    bridge.listen('e', handler);

    bridge.emit('e', 1);
    off();
    bridge.emit('e', 2);

    expect(got).toEqual([1, 1, 2]);
  });

  it('keeps delivering after a listener throws, and logs the failure', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    bridge.listen('e', () => {
      throw new Error('listener bug');
    });
    bridge.listen('e', (p) => got.push(p));

    window.__vorlaneEvents?.([
      ['e', 1],
      ['e', 2],
    ]);

    expect(got).toEqual([1, 2]);
    expect(console.error).toHaveBeenCalledTimes(2);
  });

  it('skips a listener removed by another during the same event', async () => {
    const bridge = await freshBridge();
    const got: string[] = [];
    let offSecond = () => {};
    bridge.listen('e', () => {
      got.push('first');
      offSecond();
    });
    offSecond = bridge.listen('e', () => got.push('second'));

    bridge.emit('e', null);

    expect(got).toEqual(['first']);
  });

  it('delivers page events synchronously to the same listeners as native ones', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    bridge.listen('upload-progress', (p) => got.push(p));

    bridge.emit('upload-progress', { take_id: 't', status: 'done' });

    expect(got).toEqual([{ take_id: 't', status: 'done' }]);
  });

  it('skips malformed entries of a batch and delivers the rest', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    bridge.listen('e', (p) => got.push(p));

    const batch = [['e', 1], 'junk', [42, 'x'], ['e', 2]] as unknown as VorlaneEventBatch;
    window.__vorlaneEvents?.(batch);
    window.__vorlaneEvents?.({ not: 'a list' } as unknown as VorlaneEventBatch);

    expect(got).toEqual([1, 2]);
    expect(console.error).toHaveBeenCalledTimes(3);
  });
});

describe('before quit', () => {
  it('runs every hook and waits for all of them, even when some fail', async () => {
    const bridge = await freshBridge();
    const ran: string[] = [];
    let finishSlow = () => {};
    bridge.onBeforeQuit(() => {
      ran.push('sync-throw');
      throw new Error('first hook failed');
    });
    bridge.onBeforeQuit(async () => {
      ran.push('reject');
      throw new Error('second hook failed');
    });
    bridge.onBeforeQuit(
      () =>
        new Promise<void>((resolve) => {
          ran.push('slow');
          finishSlow = () => {
            ran.push('slow done');
            resolve();
          };
        }),
    );

    let settled = false;
    const quitting = window.__vorlaneBeforeQuit?.().then(() => {
      settled = true;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false);
    expect(ran).toEqual(['sync-throw', 'reject', 'slow']);

    finishSlow();
    await quitting;

    expect(settled).toBe(true);
    expect(ran).toContain('slow done');
    expect(console.error).toHaveBeenCalledTimes(2);
  });

  it('does not run a hook that was removed', async () => {
    const bridge = await freshBridge();
    const ran: string[] = [];
    const off = bridge.onBeforeQuit(() => void ran.push('removed'));
    bridge.onBeforeQuit(() => void ran.push('kept'));
    off();

    await window.__vorlaneBeforeQuit?.();

    expect(ran).toEqual(['kept']);
  });
});
