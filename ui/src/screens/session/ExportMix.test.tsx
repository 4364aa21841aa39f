import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../session/store/testSupport';
import { button, byLabel, click, settle, textOf, type, useScreen } from '../../test/dom';
import { ExportMix } from './ExportMix';

const fake = await vi.hoisted(async () => (await import('../../session/store/testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);

const screen = useScreen();

async function openDialog(): Promise<void> {
  await screen.render(<ExportMix />);
  await click(button('Export mix'));
}

/** The render answers when the test says, with `outcome` (an answer, or a text to fail with). */
function renderAnswering(outcome: () => unknown) {
  const gate = deferred();
  fake.answers.set('render_mixdown', async () => {
    await gate.promise;
    return outcome();
  });
  return gate;
}

beforeEach(() => {
  fake.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('exporting the mix', () => {
  it('renders to the chosen file with the chosen options, showing progress until it is done', async () => {
    fake.answers.set('pick_mixdown_path', () => '/mixes/night.flac');
    const gate = renderAnswering(() => ({ path: '/mixes/night.flac', frames: 200, sample_rate: 48000, format: 'flac' }));
    await openDialog();
    await type(byLabel<HTMLSelectElement>('Format'), 'flac');
    await click(byLabel('Loop region only'));
    await click(button('Export...'));
    await settle();

    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['pick_mixdown_path', { format: 'flac' }],
      ['render_mixdown', { path: '/mixes/night.flac', format: 'flac', loopOnly: true }],
    ]);
    expect(textOf()).toContain('Exporting... 0%');
    expect(button('Close')).toBeNull(); // a running export ends through Cancel or by finishing
    await settle();
    fake.emit('mixdown-progress', { frames_done: 50, frames_total: 200 });
    await settle();
    expect(textOf()).toContain('Exporting... 25%');
    expect(document.querySelector('progress')?.value).toBe(50);

    gate.resolve();
    await settle();
    expect(textOf()).toContain('Exported to /mixes/night.flac');
    expect(fake.listening('mixdown-progress')).toBe(0);
    await click(button('Close'));
    expect(button('Export...')).toBeNull();
  });

  it('asks nothing more of the native side when the save dialog is closed', async () => {
    fake.answers.set('pick_mixdown_path', () => null);
    await openDialog();
    await click(button('Export...'));
    await settle();
    expect(fake.commands()).toEqual(['pick_mixdown_path']);
    expect(button('Export...')).not.toBeNull(); // back to the choices
  });

  it.each([
    ['mixdown cancelled', 'Export cancelled.'],
    ['no loop region to render', 'Export failed: no loop region to render'],
  ])('a render that ends with "%s" says "%s"', async (error, shown) => {
    fake.answers.set('pick_mixdown_path', () => '/mixes/night.wav');
    const gate = renderAnswering(() => {
      throw error;
    });
    await openDialog();
    await click(button('Export...'));
    await settle();
    await click(button('Cancel'));
    expect(fake.commands()).toEqual(['pick_mixdown_path', 'render_mixdown', 'cancel_mixdown']);

    gate.resolve();
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(shown);
    expect(fake.listening('mixdown-progress')).toBe(0);
  });

  it('needs the native side', async () => {
    fake.bridge.present = false;
    await screen.render(<ExportMix />);
    expect(button('Export mix')?.disabled).toBe(true);
  });
});
