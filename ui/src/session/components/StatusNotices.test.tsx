import { describe, expect, it, vi } from 'vitest';
import { button, click, useScreen } from '../../test/dom';
import { type StatusNotice, StatusNotices } from './StatusNotices';

const screen = useScreen();

describe('native notices', () => {
  const NOTICES: StatusNotice[] = [
    { id: 'n1', kind: 'device-error', text: 'input stream stopped' },
    { id: 'n2', kind: 'manifest-skipped', text: 'takes[3].peaks: take skipped, kept in the manifest' },
    { id: 'n3', kind: 'take-load-failed', text: 'Bass: load WAV: file is truncated' },
    { id: 'n4', kind: 'capture-cut-short', text: 'No space left on device' },
    { id: 'n5', kind: 'take-recovered', text: '/music/Demo/Take_abc.wav' },
    { id: 'n6', kind: 'download-failed', text: 'Drums: HTTP 503' },
  ];

  it('shows each with its title and text, in order', async () => {
    await screen.render(<StatusNotices notices={NOTICES} onDismiss={vi.fn()} />);
    const shown = [...screen.container.querySelectorAll('li')].map((li) => [li.querySelector('strong')?.textContent, li.querySelector('span')?.textContent]);
    expect(shown).toEqual([
      ['Audio device error', 'input stream stopped'],
      ['Take record skipped', 'takes[3].peaks: take skipped, kept in the manifest'],
      ['Take could not be loaded', 'Bass: load WAV: file is truncated'],
      ['Recording cut short', 'No space left on device'],
      ['Take recovered', '/music/Demo/Take_abc.wav'],
      ['Take could not be downloaded', 'Drums: HTTP 503'],
    ]);
  });

  it('dismisses one by its id', async () => {
    const onDismiss = vi.fn();
    await screen.render(<StatusNotices notices={NOTICES} onDismiss={onDismiss} />);
    await click(button('Dismiss: Recording cut short'));
    expect(onDismiss).toHaveBeenCalledExactlyOnceWith('n4');
  });

  it('takes no room without notices', async () => {
    await screen.render(<StatusNotices notices={[]} onDismiss={vi.fn()} />);
    expect(screen.container.innerHTML).toBe('');
  });
});
