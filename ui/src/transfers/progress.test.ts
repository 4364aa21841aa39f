import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadBridge } from '../lib/native';
import { installFakeNative } from '../test/fakeNative';
import { describeTransfer, FINISHED_LINGER_MS, startTransferProgress, transferProgress } from './progress';

const MB = 1024 * 1024;
const releases: Array<() => void> = [];

/** Starts following progress inside the window and waits until the bridge delivers. */
async function follow(): Promise<() => void> {
  installFakeNative();
  const release = startTransferProgress();
  releases.push(release);
  await loadBridge();
  return release;
}

function send(...payloads: unknown[]): void {
  window.__vorlaneEvents?.(payloads.map((p) => ['upload-progress', p] as const));
}

const view = (takeId: string) => {
  const entry = transferProgress.getState().byTake[takeId];
  return entry === undefined ? undefined : describeTransfer(entry);
};

beforeEach(() => {
  transferProgress.setState({ byTake: {} });
});

afterEach(() => {
  for (const release of releases.splice(0)) release();
  vi.useRealTimers();
});

describe('the transfer progress store', () => {
  const shown: Array<{ payload: Record<string, unknown>; text: string; percent: number | null }> = [
    {
      payload: { take_id: 't', status: 'uploading-opus', bytes_sent: 1.2 * MB, bytes_total: 4 * MB },
      text: 'Uploading 1.2 MB of 4.0 MB (30%)',
      percent: 30,
    },
    {
      payload: { take_id: 't', status: 'downloading-opus', bytes_received: 512 * 1024, bytes_total: 2 * MB },
      text: 'Downloading 512 KB of 2.0 MB (25%)',
      percent: 25,
    },
    {
      payload: { take_id: 't', status: 'exporting', bytes_received: 999, bytes_total: 1000 },
      text: 'Exporting 999 B of 1000 B (99%)',
      percent: 99,
    },
    { payload: { take_id: 't', status: 'encoding-flac' }, text: 'Encoding FLAC...', percent: null },
  ];

  it.each(shown)('shows $text', async ({ payload, text, percent }) => {
    await follow();
    send(payload);
    expect(view('t')).toMatchObject({ text, percent });
  });

  it('keeps byte counts through a bare event of the same stage, not into the next stage', async () => {
    await follow();
    send({ take_id: 't', status: 'uploading-flac', bytes_sent: 50, bytes_total: 200 });
    send({ take_id: 't', status: 'uploading-flac' });
    expect(view('t')?.percent).toBe(25);

    send({ take_id: 't', status: 'ready' });
    expect(view('t')).toMatchObject({ status: 'ready', percent: null, done: null });
  });

  it('ignores events it cannot read and keeps takes apart', async () => {
    await follow();
    send(null, { status: 'exporting' }, { take_id: 7, status: 'ready' }, { take_id: 'a', status: 'exporting', bytes_received: 1, bytes_total: 4 });
    send({ take_id: 'b', status: 'downloading-opus', bytes_received: 3, bytes_total: 4 });
    expect(Object.keys(transferProgress.getState().byTake).sort()).toEqual(['a', 'b']);
    expect([view('a')?.percent, view('b')?.percent]).toEqual([25, 75]);
  });
});

describe('finished transfers', () => {
  const endings: Array<{ name: string; events: Array<Record<string, unknown>>; dropped: boolean }> = [
    { name: 'an upload once ready', events: [{ status: 'uploading-flac', bytes_sent: 9, bytes_total: 9 }, { status: 'ready' }], dropped: true },
    { name: 'an export at its last byte', events: [{ status: 'exporting', bytes_received: 9, bytes_total: 9 }], dropped: true },
    { name: 'a download at its last byte', events: [{ status: 'downloading-opus', bytes_received: 9, bytes_total: 9 }], dropped: true },
    // The take is marked on the server after the bytes, and the FLAC phase may follow.
    { name: 'an upload at its last byte', events: [{ status: 'uploading-opus', bytes_sent: 9, bytes_total: 9 }], dropped: false },
    { name: 'an export that goes on', events: [{ status: 'exporting', bytes_received: 5, bytes_total: 9 }], dropped: false },
  ];

  it.each(endings)('$name: dropped after a short delay = $dropped', async ({ events, dropped }) => {
    await follow();
    vi.useFakeTimers();
    send(...events.map((e) => ({ take_id: 't', ...e })));

    vi.advanceTimersByTime(FINISHED_LINGER_MS - 1);
    expect(view('t')).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(view('t') === undefined).toBe(dropped);
  });

  it('keeps a take whose next transfer began before the delay ran out', async () => {
    await follow();
    vi.useFakeTimers();
    send({ take_id: 't', status: 'downloading-opus', bytes_received: 9, bytes_total: 9 });
    vi.advanceTimersByTime(FINISHED_LINGER_MS / 2);
    send({ take_id: 't', status: 'exporting', bytes_received: 1, bytes_total: 9 });

    vi.advanceTimersByTime(FINISHED_LINGER_MS * 2);
    expect(view('t')?.status).toBe('exporting');
  });
});

describe('following the event', () => {
  const exporting = { take_id: 't', status: 'exporting', bytes_received: 1, bytes_total: 2 };

  it('attaches nothing outside the window', async () => {
    const release = startTransferProgress();
    await loadBridge();
    send(exporting);
    release();
    expect(view('t')).toBeUndefined();
  });

  it('listens once while anyone holds it, each release counting once', async () => {
    const app = await follow();
    const screen = await follow();
    screen();
    screen();
    send(exporting);
    expect(view('t')?.percent).toBe(50);

    app();
    send({ ...exporting, bytes_received: 2 });
    expect(view('t')?.percent).toBe(50);
  });
});
