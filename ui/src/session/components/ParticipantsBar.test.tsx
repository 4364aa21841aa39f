import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../../test/fakeServer';
import { button, click, settle, type, useScreen } from '../../test/dom';
import { avatarColor } from './palettes';
import { ParticipantsBar, type ParticipantsBarProps } from './ParticipantsBar';
import { named } from './testActions';

const ANN = { user_id: 'u-ann', display_name: 'Ann' };
const BEN = { user_id: 'u-ben', display_name: 'Ben' };
const CY = { user_id: 'u-cy', display_name: 'Cy' };

function props(over: Partial<ParticipantsBarProps> = {}): ParticipantsBarProps {
  return {
    projectId: 'p1',
    projectName: 'Demo',
    participants: [ANN, BEN, CY],
    controllerId: null,
    controllerName: null,
    recording: false,
    listening: false,
    isOwner: false,
    onEndRecording: vi.fn(),
    speakingParticipants: {},
    talkbackNames: [],
    talkbackConnected: false,
    talkbackEnabled: false,
    autoMuted: false,
    talkbackUnavailable: false,
    onToggleTalkback: vi.fn(),
    talkbackVolume: 0.75,
    onTalkbackVolumeChange: vi.fn(),
    talkbackDevices: [
      { deviceId: 'default', label: 'Default microphone' },
      { deviceId: 'usb', label: 'USB headset' },
    ],
    talkbackDeviceId: 'default',
    onTalkbackDeviceChange: vi.fn(),
    syncing: false,
    offline: false,
    uploading: 0,
    failedUploads: 0,
    recordingError: undefined,
    lastSavedAt: 0,
    wsStatus: 'connected',
    onReconnect: vi.fn(),
    ...over,
  };
}

const screen = useScreen();
const cards = () => [...screen.container.querySelectorAll('li')];
/** A card's name and status, after its avatar's letter. */
const cardText = (card: Element) => card.textContent?.slice(1);
const tags = () => [...(screen.container.querySelector('[role="status"]')?.children ?? [])].map((t) => t.textContent);
const text = () => screen.container.textContent ?? '';

afterEach(() => {
  vi.useRealTimers();
});

describe('participant cards', () => {
  it.each<[string, Partial<ParticipantsBarProps>, string[]]>([
    ['nobody recording or speaking', {}, ['AnnIdle', 'BenIdle', 'CyIdle']],
    [
      'Ann recording while Ben speaks',
      { recording: true, controllerId: 'u-ann', controllerName: 'Ann', speakingParticipants: { Ben: true } },
      ['AnnRecording', 'BenSpeaking', 'CyIdle'],
    ],
    // The controller without a recording running is only who last held control.
    ['Ann in control, not recording, speaking', { controllerId: 'u-ann', speakingParticipants: { Ann: true, Cy: false } }, ['AnnSpeaking', 'BenIdle', 'CyIdle']],
  ])('%s', async (_case, over, expected) => {
    await screen.render(<ParticipantsBar {...props(over)} />);
    expect(cards().map(cardText)).toEqual(expected);
  });

  it('gives each participant an avatar coloured by their id, an online dot, and a microphone mark in the talkback room', async () => {
    await screen.render(<ParticipantsBar {...props({ talkbackNames: ['Ben'] })} />);
    const avatar = named<HTMLElement>('Ben');
    expect(avatar?.textContent).toBe('B');
    const swatch = document.createElement('span');
    swatch.style.background = avatarColor('u-ben');
    expect(avatar?.style.background).toBe(swatch.style.background);
    expect(cards().map((c) => c.querySelector('[aria-label="Online"]') !== null)).toEqual([true, true, true]);
    expect(cards().map((c) => c.querySelector('[aria-label="In talkback"]') !== null)).toEqual([false, true, false]);
  });
});

describe('recording by another participant', () => {
  it.each<[string, Partial<ParticipantsBarProps>, boolean]>([
    ['the owner listening', { isOwner: true, listening: true }, true],
    ['another participant listening', { isOwner: false, listening: true }, false],
    ['the owner recording', { isOwner: true, listening: false }, false],
  ])('"End Recording" for %s: %s', async (_case, over, offered) => {
    const p = props({ recording: true, controllerId: 'u-ben', controllerName: 'Ben', ...over });
    await screen.render(<ParticipantsBar {...p} />);
    expect(text()).toContain('Ben recording');
    if (!offered) {
      expect(button('End Recording')).toBeNull();
      return;
    }
    await click(button('End Recording'));
    expect(p.onEndRecording).toHaveBeenCalledOnce();
  });
});

describe('status tags', () => {
  it.each<[string, Partial<ParticipantsBarProps>, string[]]>([
    ['all quiet', {}, []],
    ['syncing', { syncing: true }, ['Syncing']],
    ['opened without the server', { offline: true, syncing: true }, ['Offline', 'Syncing']],
    ['uploads in flight and failed', { uploading: 2, failedUploads: 1 }, ['Uploading (2)', '1 failed']],
    ['a failed recording start', { recordingError: 'Not enough disk space to record' }, ['Not enough disk space to record']],
    ['a server without talkback', { talkbackUnavailable: true }, ['Talkback unavailable']],
  ])('%s', async (_case, over, expected) => {
    await screen.render(<ParticipantsBar {...props(over)} />);
    expect(tags()).toEqual(expected);
  });

  it('shows "Saved" for 2 s after each save, not for the save it opens with', async () => {
    vi.useFakeTimers();
    await screen.render(<ParticipantsBar {...props({ lastSavedAt: 500 })} />);
    expect(tags()).toEqual([]);

    await screen.render(<ParticipantsBar {...props({ lastSavedAt: 1000 })} />);
    expect(tags()).toEqual(['Saved']);
    await act(async () => vi.advanceTimersByTime(1500));
    // Another save restarts the 2 s.
    await screen.render(<ParticipantsBar {...props({ lastSavedAt: 2500 })} />);
    await act(async () => vi.advanceTimersByTime(1999));
    expect(tags()).toEqual(['Saved']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(tags()).toEqual([]);
  });
});

describe('talkback', () => {
  it('hides its controls outside the room', async () => {
    await screen.render(<ParticipantsBar {...props({ talkbackEnabled: true })} />);
    expect(text()).not.toContain('Talkback');
    expect(named('Talkback volume')).toBeNull();
    expect(named('Talkback microphone')).toBeNull();
  });

  it.each([
    [true, false, 'Talkback on', 'Disable talkback'],
    [false, false, 'Talkback off', 'Enable talkback'],
    [true, true, 'Auto-muted', 'Talkback auto-muted'],
  ])('enabled %s, auto-muted %s: %s titled %s', async (talkbackEnabled, autoMuted, label, title) => {
    const p = props({ talkbackConnected: true, talkbackEnabled, autoMuted });
    await screen.render(<ParticipantsBar {...p} />);
    expect(button(label)?.title).toBe(title);
    await click(button(label));
    expect(p.onToggleTalkback).toHaveBeenCalledOnce();
  });

  it('sets the receive volume and the microphone from the room controls', async () => {
    const p = props({ talkbackConnected: true, talkbackEnabled: true });
    await screen.render(<ParticipantsBar {...p} />);
    const volume = named('Talkback volume');
    expect([volume?.min, volume?.max, volume?.value]).toEqual(['0', '1', '0.75']);
    await type(volume, '0.3');
    expect(p.onTalkbackVolumeChange).toHaveBeenCalledWith(0.3);

    const mic = named<HTMLSelectElement>('Talkback microphone');
    expect([...(mic?.options ?? [])].map((o) => o.text)).toEqual(['Default microphone', 'USB headset']);
    await type(mic, 'usb');
    expect(p.onTalkbackDeviceChange).toHaveBeenCalledWith('usb');
  });
});

describe('the session connection and invitations', () => {
  it.each([
    ['connected', false],
    ['reconnecting', false],
    ['disconnected', true],
  ] as const)('channel %s: Reconnect offered %s', async (wsStatus, offered) => {
    const p = props({ wsStatus });
    await screen.render(<ParticipantsBar {...p} />);
    expect(button('Reconnect') !== null).toBe(offered);
    if (offered) {
      await click(button('Reconnect'));
      expect(p.onReconnect).toHaveBeenCalledOnce();
    }
  });

  it('"+ Invite" opens the invitation for this project', async () => {
    fakeServer({ 'POST /projects/p1/invites': { short_code: 'K7M2P9', token: 'T', expires_at: '2027-01-05T18:30:00Z' } });
    await screen.render(<ParticipantsBar {...props()} />);
    await click(button('+ Invite'));
    await settle();
    expect(screen.container.querySelector('[role="dialog"] h2')?.textContent).toBe('Invite to Demo');
    expect(screen.container.querySelector('[data-testid="invite-code"]')?.textContent).toBe('K7M2P9');
    await click(button('Done'));
    expect(screen.container.querySelector('[role="dialog"]')).toBeNull();
  });
});
