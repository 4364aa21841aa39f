import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openedStore, PROJECT } from './testSession';
import { localTake, TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => ({ enqueueUpload: () => 'queued' }));

type Store = typeof import('./index');

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

/** Track A armed, a loop region and a punch region set (both off), three takes on track A. */
async function session() {
  const opened = await openedStore(fake, {}, () => {
    fake.answers.set('load_local_takes', () => ({
      takes: ['t1', 't2', 't3'].map((id) => localTake(id, TRACK_A)),
      missing: [],
    }));
    fake.answers.set('load_view_state', () => ({
      armedTracks: { [TRACK_A]: true },
      loopStartFrame: 1000,
      loopEndFrame: 2000,
      punchInFrame: 3000,
      punchOutFrame: 4000,
    }));
  });
  vi.useFakeTimers();
  return opened;
}

const refuse = (cmd: string): void =>
  void fake.answers.set(cmd, () => {
    throw `${cmd} refused`;
  });

describe('an action whose command fails', () => {
  const cases: Array<{ name: string; cmd: string; playing?: boolean; act: (s: Store) => Promise<void> }> = [
    { name: 'play', cmd: 'transport_play', act: (s) => s.play() },
    { name: 'stop', cmd: 'transport_stop', playing: true, act: (s) => s.stop() },
    { name: 'rewind', cmd: 'transport_rewind', act: (s) => s.rewind() },
    { name: 'setPosition', cmd: 'transport_set_position', act: (s) => s.setPosition(100) },
    { name: 'toggleLoopActive', cmd: 'set_loop_region', act: (s) => s.toggleLoopActive() },
    { name: 'setLoopBounds', cmd: 'set_loop_region', act: (s) => s.setLoopBounds(5, 10) },
    { name: 'clearPunchRegion', cmd: 'set_punch_region', act: (s) => s.clearPunchRegion() },
    { name: 'togglePunchActive', cmd: 'set_punch_region', act: (s) => s.togglePunchActive() },
    { name: 'toggleClick', cmd: 'set_click', act: (s) => s.toggleClick() },
    { name: 'toggleCountIn', cmd: 'set_count_in', act: (s) => s.toggleCountIn() },
    { name: 'toggleTrackMute', cmd: 'set_track_mute', act: (s) => s.toggleTrackMute(TRACK_A) },
    { name: 'toggleTrackSolo', cmd: 'set_track_solo', act: (s) => s.toggleTrackSolo(TRACK_A) },
    { name: 'toggleArmTrack (disarming)', cmd: 'disarm_track', act: (s) => s.toggleArmTrack(TRACK_A) },
    { name: 'toggleArmTrack (arming)', cmd: 'disarm_track', act: (s) => s.toggleArmTrack(TRACK_B) },
    { name: 'selectOutputDevice', cmd: 'set_output_device', act: (s) => s.selectOutputDevice('USB Interface') },
  ];

  it.each(cases)('$name changes nothing, sends nothing and saves nothing', async ({ cmd, playing, act }) => {
    const { store, live } = await session();
    if (playing === true) await store.play();
    await vi.advanceTimersByTimeAsync(1000);
    live.settings.length = 0;
    fake.calls.length = 0;
    const before = store.audioState.getState();
    refuse(cmd);

    await act(store);
    await vi.advanceTimersByTimeAsync(1000);

    expect(store.audioState.getState()).toEqual(before);
    expect(live.settings).toEqual([]);
    expect(live.mixes).toEqual([]);
    expect(fake.commands()).not.toContain('save_view_state');
  });

  const levels: Array<{ name: string; cmd: string; act: (s: Store) => Promise<void>; model: object; sent: unknown[] }> = [
    {
      name: 'track volume',
      cmd: 'set_track_volume',
      act: (s) => s.setTrackVolumeSync(TRACK_A, 1.25),
      model: { trackVolumes: { [TRACK_A]: 1.25 } },
      sent: [{ trackId: TRACK_A, action: { type: 'volume', volume: 1.25 } }],
    },
    {
      name: 'track pan',
      cmd: 'set_track_pan',
      act: (s) => s.setTrackPanSync(TRACK_A, -0.3),
      model: { trackPans: { [TRACK_A]: -0.3 } },
      sent: [{ trackId: TRACK_A, action: { type: 'pan', pan: -0.3 } }],
    },
    {
      name: 'input trim',
      cmd: 'set_track_input_trim',
      act: (s) => s.setTrackInputTrimSync(TRACK_A, 4.5),
      model: { trackInputTrim: { [TRACK_A]: 4.5 } },
      sent: [{ trackId: TRACK_A, action: { type: 'input_trim', trim_db: 4.5 } }],
    },
    {
      name: 'input assignment',
      cmd: 'set_track_input_assignment',
      act: (s) => s.setTrackInputAssignmentSync(TRACK_A, { type: 'stereo', left: 0, right: 1 }),
      model: { trackInputAssignment: { [TRACK_A]: { type: 'stereo', left: 0, right: 1 } } },
      sent: [],
    },
    {
      name: 'input monitor',
      cmd: 'set_track_input_monitor',
      act: (s) => s.setTrackInputMonitorSync(TRACK_A, true),
      model: { trackInputMonitor: { [TRACK_A]: true } },
      sent: [],
    },
    { name: 'click volume', cmd: 'set_click_volume', act: (s) => s.setClickVolumeSync(0.2), model: { clickVolume: 0.2 }, sent: [] },
    { name: 'master volume', cmd: 'set_master_volume', act: (s) => s.setMasterVolumeSync(0.5), model: { masterVolume: 0.5 }, sent: [] },
  ];

  it.each(levels)('$name still changes the model, is sent and saved', async ({ cmd, act, model, sent }) => {
    const { store, live } = await session();
    refuse(cmd);
    await act(store);
    await vi.advanceTimersByTimeAsync(600);
    expect(store.audioState.getState()).toMatchObject(model);
    expect(live.mixes).toEqual(sent);
    expect(live.settings).toEqual([]);
    expect(fake.commands()).toContain('save_view_state');
  });
});

describe('actions that succeed', () => {
  it.each([
    { name: 'play', act: (s: Store) => s.play(), setting: { type: 'play', position_frames: 0 }, model: { playing: true } },
    { name: 'rewind', act: (s: Store) => s.rewind(), setting: { type: 'rewind' }, model: { positionFrames: 0 } },
    {
      name: 'setPosition rounds, never below 0',
      act: (s: Store) => s.setPosition(123.6),
      setting: { type: 'set_position', frame: 124 },
      model: { positionFrames: 124 },
    },
    {
      name: 'setLoopBounds keeps the loop off',
      act: (s: Store) => s.setLoopBounds(10, 20),
      setting: { type: 'loop', enabled: false, start_frame: 10, end_frame: 20 },
      model: { loopEnabled: false, loopStartFrame: 10, loopEndFrame: 20 },
    },
    {
      name: 'setPunchBounds switches the punch on',
      act: (s: Store) => s.setPunchBounds(10, 20),
      setting: { type: 'punch', enabled: true, in_frame: 10, out_frame: 20 },
      model: { punchEnabled: true, punchInFrame: 10, punchOutFrame: 20 },
    },
    {
      name: 'toggleLoopActive with a region',
      act: (s: Store) => s.toggleLoopActive(),
      setting: { type: 'loop', enabled: true, start_frame: 1000, end_frame: 2000 },
      model: { loopEnabled: true },
    },
    {
      name: 'clearLoopRegion',
      act: (s: Store) => s.clearLoopRegion(),
      setting: { type: 'loop', enabled: false, start_frame: 0, end_frame: 0 },
      model: { loopEnabled: false, loopStartFrame: 0, loopEndFrame: 0 },
    },
    { name: 'toggleClick', act: (s: Store) => s.toggleClick(), setting: { type: 'click', enabled: true }, model: { clickOn: true } },
    { name: 'toggleCountIn', act: (s: Store) => s.toggleCountIn(), setting: { type: 'count_in', enabled: true }, model: { countIn: true } },
  ])('$name is applied, sent and saved with the shared mix', async ({ act, setting, model }) => {
    const { store, live, sent } = await session();
    await act(store);
    await vi.advanceTimersByTimeAsync(600);
    expect(store.audioState.getState()).toMatchObject(model);
    expect(live.settings).toEqual([setting]);
    const puts = sent.filter((r) => r.method === 'PUT');
    expect(puts).toHaveLength(setting.type === 'play' ? 0 : 1); // the shared mix is written only at rest
  });

  it('rewind moves the view to the start, keeping its width', async () => {
    const { store } = await session();
    store.timelineState.setState({ viewStartFrame: 50000, viewEndFrame: 80000 });
    await store.rewind();
    expect(store.timelineState.getState()).toMatchObject({ viewStartFrame: 0, viewEndFrame: 30000 });
  });

  it.each([
    ['loop', (s: Store) => s.toggleLoopActive()],
    ['punch', (s: Store) => s.togglePunchActive()],
  ])('switching the %s on without a region does nothing', async (_name, act) => {
    const { store, live } = await session();
    await store.clearLoopRegion();
    await store.clearPunchRegion();
    fake.calls.length = 0;
    live.settings.length = 0;
    await act(store);
    expect(fake.calls).toEqual([]);
    expect(live.settings).toEqual([]);
  });

  it('does nothing without the native side', async () => {
    const { store, live } = await session();
    fake.bridge.present = false;
    await store.play();
    await store.toggleTrackMute(TRACK_A);
    expect(fake.calls).toEqual([]);
    expect(live.settings).toEqual([]);
    expect(store.audioState.getState().playing).toBe(false);
  });
});

describe('arming', () => {
  it('arming a second track disarms the first, here and for the others', async () => {
    const { store, live } = await session();
    await store.toggleArmTrack(TRACK_B);
    expect(fake.calls).toEqual([
      { cmd: 'disarm_track', args: { trackId: TRACK_A } },
      { cmd: 'arm_track', args: { trackId: TRACK_B } },
    ]);
    expect(live.mixes).toEqual([
      { trackId: TRACK_A, action: { type: 'arm', armed: false } },
      { trackId: TRACK_B, action: { type: 'arm', armed: true } },
    ]);
    expect(store.audioState.getState().armedTracks).toEqual({ [TRACK_A]: false, [TRACK_B]: true });
  });

  it('arming a second track keeps the first when the settings let one take record several', async () => {
    const { store, live } = await session();
    // The settings module the freshly loaded store reads.
    const { useSettingsStore } = await import('../../settings/store');
    useSettingsStore.setState({ record_several_tracks: true });
    await store.toggleArmTrack(TRACK_B);
    expect(fake.calls).toEqual([{ cmd: 'arm_track', args: { trackId: TRACK_B } }]);
    expect(live.mixes).toEqual([{ trackId: TRACK_B, action: { type: 'arm', armed: true } }]);
    expect(store.audioState.getState().armedTracks).toEqual({ [TRACK_A]: true, [TRACK_B]: true });
  });

  it('disarming the armed track leaves none armed', async () => {
    const { store } = await session();
    await store.toggleArmTrack(TRACK_A);
    expect(fake.commands()).toEqual(['disarm_track']);
    expect(Object.values(store.audioState.getState().armedTracks).some(Boolean)).toBe(false);
  });
});

describe('choosing a track take', () => {
  it('shows and sends only the later of two quick choices', async () => {
    const { store, live } = await session();
    let finishFirst: () => void = () => {};
    fake.answers.set('load_audio_file', (args) => {
      const answer = { peaks: [args['filePath'] === '/rec/t1.wav' ? 0.1 : 0.9], duration_ms: 1000, duration_frames: 48000 };
      if (args['filePath'] !== '/rec/t1.wav') return answer;
      return new Promise((resolve) => (finishFirst = () => resolve(answer)));
    });

    const first = store.setActiveTake(TRACK_A, 't1');
    await store.setActiveTake(TRACK_A, 't2');
    finishFirst();
    await first;

    const m = store.audioState.getState();
    expect(m.activeTakeId[TRACK_A]).toBe('t2');
    expect(m.trackWaveforms[TRACK_A]?.peaks).toEqual([0.9]);
    expect(live.mixes).toEqual([{ trackId: TRACK_A, action: { type: 'active_take', take_id: 't2' } }]);
  });

  it('keeps the shown take when the file cannot be loaded', async () => {
    const { store, live } = await session();
    refuse('load_audio_file');
    await store.setActiveTake(TRACK_A, 't1');
    expect(store.audioState.getState().activeTakeId[TRACK_A]).toBe('t3');
    expect(live.mixes).toEqual([]);
  });
});

describe('devices', () => {
  it('a device with fewer channels puts tracks on channels it lacks back on the first', async () => {
    const { store } = await session();
    await store.setTrackInputAssignmentSync(TRACK_A, { type: 'stereo', left: 2, right: 3 });
    await store.setTrackInputAssignmentSync(TRACK_B, { type: 'mono', channel: 1 });
    fake.calls.length = 0;
    await store.selectInputDevice('Two Channel Box');
    expect(fake.calls).toEqual([
      { cmd: 'set_input_device', args: { deviceName: 'Two Channel Box' } },
      { cmd: 'get_input_channel_count', args: {} },
      { cmd: 'set_track_input_assignment', args: { trackId: TRACK_A, assignment: { type: 'mono', channel: 0 } } },
    ]);
    expect(store.audioState.getState()).toMatchObject({
      selectedInputDevice: 'Two Channel Box',
      inputChannelCount: 2,
      trackInputAssignment: { [TRACK_A]: { type: 'mono', channel: 0 }, [TRACK_B]: { type: 'mono', channel: 1 } },
    });
  });
});

describe('tempo and metre', () => {
  it('reach the click, the others and the project', async () => {
    const { store, live, sent } = await session();
    await store.commitTempo(100, 6, 8);
    expect(fake.calls).toEqual([{ cmd: 'set_click_tempo', args: { bpm: 100, numerator: 6, denominator: 8 } }]);
    expect(live.settings).toEqual([{ type: 'set_tempo', bpm: 100, numerator: 6, denominator: 8 }]);
    expect(sent.map((r) => [r.method, r.path, r.body])).toEqual([
      ['PATCH', `/projects/${PROJECT}`, { bpm: 100 }],
      ['PATCH', `/projects/${PROJECT}`, { time_sig: '6/8' }],
    ]);
    expect(store.audioState.getState()).toMatchObject({ bpm: 100, timeSigNumerator: 6, timeSigDenominator: 8 });
  });

  it('a project the server will not change keeps the new tempo here', async () => {
    const { store } = await openedStore(fake, { [`PATCH /projects/${PROJECT}`]: new Response('nope', { status: 403 }) });
    await expect(store.commitTempo(140, 3, 4)).resolves.toBeUndefined();
    expect(store.audioState.getState().bpm).toBe(140);
  });
});

describe('the talkback level', () => {
  it('goes to the room, clamped, and is saved with the view', async () => {
    const { store, live } = await session();
    store.setTalkbackReceiveVolume(1.4);
    await vi.advanceTimersByTimeAsync(600);
    expect(live.events).toEqual(['setTalkbackReceiveVolume 1']);
    const saved = fake.calls.find((c) => c.cmd === 'save_view_state')?.args['viewState'];
    expect(saved).toMatchObject({ talkbackReceiveVolume: 1 });
  });
});

describe('saving', () => {
  it('a burst of changes is saved once, 500 ms after the last', async () => {
    const { store } = await session();
    await store.setMasterVolumeSync(0.3);
    await vi.advanceTimersByTimeAsync(400);
    await store.setMasterVolumeSync(0.4);
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.commands()).not.toContain('save_view_state');
    await vi.advanceTimersByTimeAsync(100);
    const saves = fake.calls.filter((c) => c.cmd === 'save_view_state');
    expect(saves).toHaveLength(1);
    expect(saves[0]?.args).toMatchObject({ projectId: PROJECT, viewState: { masterVolume: 0.4 } });
    expect(store.audioState.getState().lastSavedAt).toBeGreaterThan(0);
  });

  it('a view that cannot be written is logged and not stamped', async () => {
    const { store } = await session();
    refuse('save_view_state');
    await store.saveSessionState();
    expect(store.audioState.getState().lastSavedAt).toBe(0);
    expect(console.error).toHaveBeenCalledWith('[audio-store] failed to save session state:', 'save_view_state refused');
  });
});
