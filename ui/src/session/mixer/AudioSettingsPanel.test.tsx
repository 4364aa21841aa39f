import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, useScreen } from '../../test/dom';
import { audioState } from '../store';
import { initialAudioModel } from '../store/model';
import { cancelScheduledSave } from '../store/saving';
import { AudioSettingsPanel, MIXED_DEVICES_WARNING } from './AudioSettingsPanel';

const fake = await vi.hoisted(async () => (await import('../store/testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);

const device = (name: string, isDefault = false) => ({ id: name, name, is_default: isDefault, channel_count: 2 });

const screen = useScreen();

beforeEach(() => {
  fake.reset();
  audioState.setState(initialAudioModel());
  fake.answers.set('list_audio_devices', () => ({
    inputs: [device('MacBook Pro Microphone', true), device('Scarlett 2i2 USB')],
    outputs: [device('MacBook Pro Speakers', true), device('Scarlett 2i2 USB')],
  }));
});

afterEach(() => cancelScheduledSave());

/** The choices of one list, by their text, with the check mark as the screen shows it. */
function choices(list: 'Input Device' | 'Output Device'): HTMLButtonElement[] {
  const heading = [...document.querySelectorAll('h3')].find((h) => h.textContent === list);
  const group = document.querySelector(`[role="radiogroup"][aria-labelledby="${heading?.id ?? ''}"]`);
  return [...(group?.querySelectorAll<HTMLButtonElement>('[role="radio"]') ?? [])];
}

const checked = (list: 'Input Device' | 'Output Device'): string[] =>
  choices(list)
    .filter((c) => c.getAttribute('aria-checked') === 'true')
    .map((c) => c.textContent ?? '');

async function open(): Promise<void> {
  await screen.render(<AudioSettingsPanel onClose={() => {}} />);
  await settle();
}

describe('the device lists', () => {
  it.each<[string, string | null, string | null, string, string]>([
    ['system defaults', null, null, '✓System Default', '✓System Default'],
    ['named devices', 'Scarlett 2i2 USB', 'MacBook Pro Speakers', '✓Scarlett 2i2 USB', '✓MacBook Pro Speakers — Default'],
    ['a device no longer there', 'Old Interface', null, '✓Old Interface (not connected)', '✓System Default'],
  ])('are read on opening and check the current choice: %s', async (_case, input, output, inputShown, outputShown) => {
    audioState.setState({ selectedInputDevice: input, selectedOutputDevice: output });
    await open();
    expect(fake.commands()).toContain('list_audio_devices');
    expect(choices('Output Device').map((c) => c.textContent)).toEqual([
      expect.stringContaining('System Default'),
      expect.stringContaining('MacBook Pro Speakers — Default'),
      expect.stringContaining('Scarlett 2i2 USB'),
    ]);
    expect(checked('Input Device')).toEqual([inputShown]);
    expect(checked('Output Device')).toEqual([outputShown]);
    expect(document.body.textContent).toContain('Changes take effect on the next recording or playback.');
  });

  it.each<['Input Device' | 'Output Device', string, string, string | null]>([
    ['Input Device', 'Scarlett 2i2 USB', 'set_input_device', 'Scarlett 2i2 USB'],
    ['Output Device', 'System Default', 'set_output_device', null],
  ])('choosing in %s "%s" selects it', async (list, label, cmd, deviceName) => {
    audioState.setState({ selectedInputDevice: 'MacBook Pro Microphone', selectedOutputDevice: 'Scarlett 2i2 USB' });
    await open();
    const choice = choices(list).find((c) => c.textContent?.includes(label));
    await act(async () => choice?.click());
    await settle();
    expect(fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)).toEqual([{ deviceName }]);
    expect(checked(list)).toEqual([expect.stringContaining(label)]);
  });
});

describe('the mixed devices warning', () => {
  it.each<[string | null, string | null, boolean]>([
    ['MacBook Pro Microphone', 'MacBook Pro Speakers', false],
    ['Scarlett 2i2 USB', 'MacBook Pro Speakers', true],
    ['Scarlett 2i2 USB', null, false],
  ])('input %j, output %j: shown %s', async (input, output, shown) => {
    audioState.setState({ selectedInputDevice: input, selectedOutputDevice: output });
    await open();
    const alert = document.querySelector('[role="alert"]');
    expect(alert?.textContent ?? '').toBe(shown ? `Mixed devices${MIXED_DEVICES_WARNING}` : '');
  });

  it('follows a choice made in the panel', async () => {
    audioState.setState({ selectedInputDevice: 'Scarlett 2i2 USB', selectedOutputDevice: 'Scarlett 2i2 USB' });
    await open();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    const speakers = choices('Output Device').find((c) => c.textContent?.includes('MacBook Pro Speakers'));
    await act(async () => speakers?.click());
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(
      'Input and output are on different audio interfaces. For best recording accuracy, use the same interface for both.',
    );
  });
});
