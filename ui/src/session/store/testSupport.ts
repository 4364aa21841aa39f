// Stand-ins for the store's tests: a recording native side with scripted answers, recording
// live connections, and the records the native side answers with.

import type { MixAction, SessionHandlers, SessionSetting } from '../ports';
import type { SessionPorts, TransportSnapshot } from './bindings';

export const TRACK_A = '0b6f3d1e-0000-4000-8000-00000000000a';
export const TRACK_B = '0b6f3d1e-0000-4000-8000-00000000000b';

export interface NativeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers a command; throwing a text makes the command fail with it. */
export type Answer = (args: Record<string, unknown>) => unknown;

export function localTake(
  takeId: string,
  trackId: string,
  change: Record<string, unknown> = {},
): Record<string, unknown> {
  return {
    take_id: takeId,
    track_id: trackId,
    wav_path: `/rec/${takeId}.wav`,
    start_frame: 0,
    duration_frames: 48000,
    duration_ms: 1000,
    sample_rate: 48000,
    peaks: [0.25],
    peaks_l: [],
    peaks_r: [],
    channels: 1,
    ...change,
  };
}

const DEFAULT_ANSWERS: Record<string, Answer> = {
  load_local_takes: () => ({ takes: [], missing: [], failed: [], recovered: [], manifest_problems: [] }),
  load_view_state: () => ({}),
  get_input_channel_count: () => 2,
  start_recording: () => ({ take_id: 'take-rec', track_id: TRACK_A }),
  stop_recording: () => ({
    take_id: 'take-rec',
    track_id: TRACK_A,
    duration_frames: 96000,
    start_frame: 0,
    wav_path: '/tmp/take-rec.wav',
    channels: 1,
    takes: [],
  }),
  save_local_take: (a) =>
    localTake(String(a['takeId']), String(a['trackId']), {
      wav_path: `/project/${String(a['takeId'])}.wav`,
      start_frame: a['startFrame'],
      duration_frames: a['durationFrames'],
    }),
  load_audio_file: () => ({ peaks: [0.5], peaks_l: [], peaks_r: [], duration_ms: 1000, duration_frames: 48000 }),
  sync_project_takes: () => ({ synced_takes: [], total_remote: 0, downloaded: 0, already_local: 0 }),
  download_single_take: (a) => localTake(String(a['takeId']), String(a['trackId'])),
};

/** A stand-in upload queue that keeps what it was asked to upload, for `vi.mock('…/upload/queue')`. */
export function createFakeUploadQueue() {
  const enqueued: Array<Record<string, unknown>> = [];
  return {
    enqueued,
    module: {
      enqueueUpload: (request: Record<string, unknown>) => {
        enqueued.push(request);
        return 'queued';
      },
    },
  };
}

export function createFakeNative() {
  const calls: NativeCall[] = [];
  const answers = new Map<string, Answer>();
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge = { present: true };
  /** Commands, with whatever the test adds (requests, connection calls), in one order. */
  const journal: string[] = [];
  const fake = {
    calls,
    journal,
    answers,
    bridge,
    module: {
      hasNative: () => bridge.present,
      invoke: async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
        calls.push({ cmd, args });
        journal.push(cmd);
        const answer = answers.get(cmd) ?? DEFAULT_ANSWERS[cmd];
        return answer === undefined ? null : answer(args);
      },
      listen: (event: string, handler: (payload: unknown) => void) => {
        const set = handlers.get(event) ?? new Set();
        set.add(handler);
        handlers.set(event, set);
        return () => void set.delete(handler);
      },
    },
    emit(event: string, payload: unknown): void {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    listening: (event: string): number => handlers.get(event)?.size ?? 0,
    /** Command names in the order they were called. */
    commands: (): string[] => calls.map((c) => c.cmd),
    reset(): void {
      calls.length = 0;
      journal.length = 0;
      answers.clear();
      handlers.clear();
      bridge.present = true;
    },
  };
  return fake;
}

export type FakeNative = ReturnType<typeof createFakeNative>;

/** Live connections that record what the store did with them (also into `journal`, when given). */
export function recordingPorts(snapshot: TransportSnapshot | null = null, journal: string[] = []) {
  const settings: SessionSetting[] = [];
  const mixes: Array<{ trackId: string; action: MixAction }> = [];
  /** Talkback, stream and link calls, by name, in order. */
  const events = {
    list: [] as string[],
    push(entry: string): void {
      this.list.push(entry);
      journal.push(entry);
    },
  };
  let handlers: SessionHandlers | null = null;
  const ports: SessionPorts = {
    broadcaster: {
      sendSessionSetting: (setting) => {
        settings.push(setting);
        journal.push(`send ${setting.type}`);
        return true;
      },
      sendMixState: (trackId, action) => {
        mixes.push({ trackId, action });
        journal.push(`mix ${action.type}`);
        return true;
      },
    },
    talkback: {
      autoMuteTalkback: () => void events.push('autoMuteTalkback'),
      autoUnmuteTalkback: () => void events.push('autoUnmuteTalkback'),
      setTalkbackReceiveVolume: (v) => void events.push(`setTalkbackReceiveVolume ${v}`),
    },
    stream: {
      startAudioStreaming: () => void events.push('startAudioStreaming'),
      startAudioReceiving: () => void events.push('startAudioReceiving'),
      stopAudioStreaming: () => void events.push('stopAudioStreaming'),
    },
    links: {
      connect: (projectId, given) => {
        handlers = given;
        events.push(`connect ${projectId}`);
      },
      disconnect: () => void events.push('disconnect'),
      consumeTransportSnapshot: () => {
        events.push('consumeTransportSnapshot');
        const once = snapshot;
        snapshot = null;
        return once;
      },
      joinTalkback: async (projectId) => void events.push(`joinTalkback ${projectId}`),
      leaveTalkback: () => void events.push('leaveTalkback'),
    },
  };
  return { ports, settings, mixes, events: events.list, handlers: () => handlers };
}

/** A promise settled from outside, for commands and requests that answer when the test says. */
export function deferred() {
  let resolve: () => void = () => {};
  const promise = new Promise<null>((settle) => {
    resolve = () => settle(null);
  });
  return { promise, resolve: () => resolve() };
}
