import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MixAction, SessionSetting } from '../ports';
import { openedStore, PROJECT } from './testSession';
import { deferred, localTake, TRACK_A, TRACK_B } from './testSupport';

const fake = await vi.hoisted(async () => (await import('./testSupport')).createFakeNative());
const queue = await vi.hoisted(async () => (await import('./testSupport')).createFakeUploadQueue());
vi.mock('../../lib/native', () => fake.module);
vi.mock('../../upload/queue', () => queue.module);

type Situation = 'stopped' | 'playing' | 'recording here' | 'listening';

beforeEach(() => {
  queue.enqueued.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

/** A project open with track A armed and two takes on it, in the given situation. */
async function sessionIn(situation: Situation) {
  const opened = await openedStore(fake, {}, () => {
    fake.answers.set('load_local_takes', () => ({
      takes: [localTake('t1', TRACK_A), localTake('t2', TRACK_A)],
      missing: [],
    }));
    fake.answers.set('load_view_state', () => ({ armedTracks: { [TRACK_A]: true } }));
  });
  const { store } = opened;
  if (situation === 'playing') await store.play();
  if (situation === 'recording here') await store.startRecordingSession();
  if (situation === 'listening') {
    await store.applyRemoteSessionSetting({ type: 'start_recording', track_id: TRACK_B, start_frame: 0 });
  }
  fake.calls.length = 0;
  fake.journal.length = 0;
  opened.sent.length = 0;
  return opened;
}

describe('a session setting from another participant', () => {
  const transportWhileRecording: SessionSetting[] = [
    { type: 'play', position_frames: 10 },
    { type: 'stop', position_frames: 10 },
    { type: 'rewind' },
    { type: 'set_position', frame: 10 },
    { type: 'loop', enabled: true, start_frame: 0, end_frame: 100 },
    { type: 'punch', enabled: true, in_frame: 0, out_frame: 100 },
    { type: 'count_in', enabled: true },
    { type: 'set_tempo', bpm: 100, numerator: 4, denominator: 4 },
    { type: 'start_recording', track_id: TRACK_B, start_frame: 0 },
  ];

  const cases: Array<{ name: string; in: Situation; setting: SessionSetting; journal: string[]; model: object }> = [
    {
      name: 'click is applied',
      in: 'stopped',
      setting: { type: 'click', enabled: true },
      journal: ['set_click', 'save_view_state'],
      model: { clickOn: true },
    },
    {
      name: 'loop sets the region',
      in: 'stopped',
      setting: { type: 'loop', enabled: true, start_frame: 10, end_frame: 20 },
      journal: ['set_loop_region', 'save_view_state'],
      model: { loopEnabled: true, loopStartFrame: 10, loopEndFrame: 20 },
    },
    {
      name: 'play moves to the position and plays',
      in: 'stopped',
      setting: { type: 'play', position_frames: 480 },
      journal: ['transport_set_position', 'transport_play', 'autoMuteTalkback', 'save_view_state'],
      model: { playing: true, positionFrames: 480 },
    },
    {
      name: 'stop stops at the position',
      in: 'playing',
      setting: { type: 'stop', position_frames: 960 },
      journal: ['transport_stop', 'transport_set_position', 'autoUnmuteTalkback', 'save_view_state'],
      model: { playing: false, positionFrames: 960 },
    },
    {
      name: 'set_position while stopped moves the playhead',
      in: 'stopped',
      setting: { type: 'set_position', frame: 5 },
      journal: ['transport_set_position', 'save_view_state'],
      model: { positionFrames: 5 },
    },
    {
      name: 'set_position while playing is ignored',
      in: 'playing',
      setting: { type: 'set_position', frame: 5 },
      journal: [],
      model: { playing: true, positionFrames: 0 },
    },
    {
      name: 'set_tempo reaches the click',
      in: 'stopped',
      setting: { type: 'set_tempo', bpm: 100, numerator: 6, denominator: 8 },
      journal: ['set_click_tempo', 'save_view_state'],
      model: { bpm: 100, timeSigNumerator: 6, timeSigDenominator: 8 },
    },
    {
      name: 'start_recording makes this machine a listener',
      in: 'stopped',
      setting: { type: 'start_recording', track_id: TRACK_B, start_frame: 960 },
      journal: [
        'transport_set_position',
        'set_stream_only',
        'transport_play',
        'autoMuteTalkback',
        'start_stream_receiver',
        'startAudioReceiving',
        'save_view_state',
      ],
      model: { recording: true, isRecordingLocally: false, playing: true, currentRecTrackId: TRACK_B, positionFrames: 960 },
    },
    {
      name: 'stop_recording ends listening',
      in: 'listening',
      setting: { type: 'stop_recording' },
      journal: [
        'set_stream_only',
        'stopAudioStreaming',
        'stop_streaming',
        'transport_stop',
        'autoUnmuteTalkback',
        'save_view_state',
      ],
      model: { recording: false, playing: false, currentRecTrackId: null, streamStatus: 'idle' },
    },
    ...transportWhileRecording.map((setting) => ({
      name: `${setting.type} is ignored while recording here`,
      in: 'recording here' as const,
      setting,
      journal: [],
      model: { recording: true, isRecordingLocally: true, playing: true, currentTakeId: 'take-rec' },
    })),
    {
      name: 'click is still applied while recording here',
      in: 'recording here',
      setting: { type: 'click', enabled: true },
      journal: ['set_click', 'save_view_state'],
      model: { clickOn: true, isRecordingLocally: true },
    },
  ];

  it.each(cases)('$name', async ({ in: situation, setting, journal, model }) => {
    const { store, sent } = await sessionIn(situation);
    await store.applyRemoteSessionSetting(setting);
    expect(fake.journal).toEqual(journal);
    expect(store.audioState.getState()).toMatchObject(model);
    expect(sent.filter((r) => r.method === 'PUT')).toEqual([]); // others share their own changes
  });

  it('stop_recording on the machine that records stops and files the take', async () => {
    const { store, live } = await sessionIn('recording here');
    await store.applyRemoteSessionSetting({ type: 'stop_recording' });
    expect(fake.commands()).toEqual(['stop_recording', 'stop_streaming', 'save_local_take', 'load_audio_file']);
    expect(queue.enqueued).toMatchObject([{ takeId: 'take-rec', trackId: TRACK_A, projectId: PROJECT }]);
    expect(store.audioState.getState()).toMatchObject({ recording: false, isRecordingLocally: false });
    expect(store.audioState.getState().trackTakes[TRACK_A]?.map((t) => t.takeId)).toContain('take-rec');
    expect(live.events).toContain('stopAudioStreaming');
  });

  it('is applied in arrival order, each after the previous has finished', async () => {
    const { store } = await sessionIn('stopped');
    const position = deferred();
    const reached = deferred();
    fake.answers.set('transport_set_position', () => {
      reached.resolve();
      return position.promise;
    });
    const first = store.applyRemoteSessionSetting({ type: 'set_position', frame: 5 });
    const second = store.applyRemoteSessionSetting({ type: 'play' });
    await reached.promise;
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(fake.journal).toEqual(['transport_set_position']);
    position.resolve();
    await Promise.all([first, second]);
    expect(fake.journal).toEqual([
      'transport_set_position',
      'save_view_state',
      'transport_play',
      'autoMuteTalkback',
      'save_view_state',
    ]);
  });

  it('updates the model even when the engine refuses', async () => {
    const { store } = await sessionIn('stopped');
    fake.answers.set('set_click', () => {
      throw 'Audio engine not initialized';
    });
    await store.applyRemoteSessionSetting({ type: 'click', enabled: true });
    expect(store.audioState.getState().clickOn).toBe(true);
  });
});

describe('a mix action from another participant', () => {
  const cases: Array<{ name: string; trackId: string; action: MixAction; journal: string[]; model: object }> = [
    { name: 'mute', trackId: TRACK_A, action: { type: 'mute', muted: true }, journal: ['set_track_mute'], model: { mutedTracks: { [TRACK_A]: true } } },
    { name: 'solo', trackId: TRACK_B, action: { type: 'solo', solo: true }, journal: ['set_track_solo'], model: { soloedTracks: { [TRACK_B]: true } } },
    { name: 'volume', trackId: TRACK_A, action: { type: 'volume', volume: 1.5 }, journal: ['set_track_volume'], model: { trackVolumes: { [TRACK_A]: 1.5 } } },
    { name: 'pan', trackId: TRACK_A, action: { type: 'pan', pan: -0.5 }, journal: ['set_track_pan'], model: { trackPans: { [TRACK_A]: -0.5 } } },
    { name: 'input trim', trackId: TRACK_A, action: { type: 'input_trim', trim_db: 3 }, journal: ['set_track_input_trim'], model: { trackInputTrim: { [TRACK_A]: 3 } } },
    {
      name: 'arm leaves the other armed track armed',
      trackId: TRACK_B,
      action: { type: 'arm', armed: true },
      journal: ['arm_track'],
      model: { armedTracks: { [TRACK_A]: true, [TRACK_B]: true } },
    },
    { name: 'disarm', trackId: TRACK_A, action: { type: 'arm', armed: false }, journal: ['disarm_track'], model: { armedTracks: { [TRACK_A]: false } } },
    {
      name: 'active take known here is loaded',
      trackId: TRACK_A,
      action: { type: 'active_take', take_id: 't1' },
      journal: ['load_audio_file'],
      model: { activeTakeId: { [TRACK_A]: 't1' } },
    },
  ];

  it.each(cases)('$name is applied and saved here only', async ({ trackId, action, journal, model }) => {
    const { store, live, sent } = await sessionIn('stopped');
    await store.applyRemoteMixAction(trackId, action);
    expect(fake.journal).toEqual([...journal, 'save_view_state']);
    expect(store.audioState.getState()).toMatchObject(model);
    expect(live.mixes).toEqual([]);
    expect(sent).toEqual([]);
  });

  it.each([
    ['an unknown take', { type: 'active_take', take_id: 't-elsewhere' }],
    ['a value of the wrong type', { type: 'mute', muted: 'yes' }],
    ['an unknown action', { type: 'fade', seconds: 2 }],
  ])('with %s changes nothing', async (_name, action) => {
    const { store } = await sessionIn('stopped');
    const before = store.audioState.getState();
    await store.applyRemoteMixAction(TRACK_A, action);
    expect(fake.journal).toEqual([]);
    expect(store.audioState.getState()).toBe(before);
  });
});

describe('a transport snapshot', () => {
  it.each([
    { in: 'stopped' as const, playing: true, journal: ['transport_set_position', 'transport_play', 'autoMuteTalkback'], after: true },
    { in: 'playing' as const, playing: false, journal: ['transport_stop', 'transport_set_position'], after: false },
    { in: 'stopped' as const, playing: false, journal: ['transport_set_position'], after: false },
    { in: 'recording here' as const, playing: false, journal: [], after: true },
  ])('$in, told playing=$playing', async ({ in: situation, playing, journal, after }) => {
    const { store } = await sessionIn(situation);
    await store.applyTransportSnapshot(playing, 700);
    expect(fake.journal).toEqual(journal);
    expect(store.audioState.getState().playing).toBe(after);
  });
});

describe('leaving stream-only mode after silence', () => {
  it('turns stream-only off while listening', async () => {
    const { store } = await sessionIn('listening');
    store.exitStreamOnlyMode();
    expect(fake.calls).toEqual([{ cmd: 'set_stream_only', args: { enabled: false } }]);
    expect(store.audioState.getState()).toMatchObject({ recording: false, currentRecTrackId: null });
  });

  it.each(['stopped', 'recording here'] as const)('does nothing while %s', async (situation) => {
    const { store } = await sessionIn(situation);
    store.exitStreamOnlyMode();
    expect(fake.calls).toEqual([]);
  });
});
