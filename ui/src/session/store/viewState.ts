// The view state saved in the project's manifest and the mixer state shared on the server:
// what the model writes into them, and what is taken back from them.

import type { SharedState } from '../../api/types';
import type { AudioModel, InputAssignment } from './model';
import type { TimelineState } from './state';

type Flags = Record<string, boolean>;
type Levels = Record<string, number>;

/** The manifest's view state, as `save_view_state` takes it and `load_view_state` answers it. */
export interface SessionViewState {
  positionFrames: number;
  clickOn: boolean;
  clickVolume: number;
  masterVolume: number;
  talkbackReceiveVolume: number;
  loopEnabled: boolean;
  loopStartFrame: number;
  loopEndFrame: number;
  viewStartFrame: number;
  viewEndFrame: number;
  waveformZoom: number;
  mutedTracks: Flags;
  soloedTracks: Flags;
  armedTracks: Flags;
  trackVolumes: Levels;
  trackPans: Levels;
  trackInputAssignment: Record<string, InputAssignment>;
  trackInputTrim: Levels;
  trackInputMonitor: Flags;
  inputDevice: string | null;
  outputDevice: string | null;
  punchEnabled: boolean;
  punchInFrame: number;
  punchOutFrame: number;
  countIn: boolean;
  activeTakeIds: Record<string, string>;
  mixerOpen: boolean;
  mixerHeight: number;
}

/** A view state read back: the timeline range and the mixer drawer only when they were saved. */
export type SavedView = Omit<SessionViewState, 'viewStartFrame' | 'viewEndFrame' | 'mixerOpen' | 'mixerHeight'> & {
  viewRange: { start: number; end: number } | null;
  mixerOpen: boolean | null;
  mixerHeight: number | null;
};

/** The mixer settings all participants share; the server keeps them per project. */
export interface SharedMix {
  clickOn: boolean;
  countIn: boolean;
  masterVolume: number;
  loopEnabled: boolean;
  loopStartFrame: number;
  loopEndFrame: number;
  punchEnabled: boolean;
  punchInFrame: number;
  punchOutFrame: number;
  mutedTracks: Flags;
  soloedTracks: Flags;
  armedTracks: Flags;
  trackVolumes: Levels;
  trackPans: Levels;
  activeTakeIds: Record<string, string>;
}

export const DEFAULT_ZOOM = 0.75;
export const MIN_ZOOM = 0.1;

/** Frames are whole and never negative: the manifest stores them unsigned. */
export const frame = (value: number): number => (Number.isFinite(value) && value > 0 ? Math.round(value) : 0);

const finiteLevels = (levels: Readonly<Levels>): Levels =>
  Object.fromEntries(Object.entries(levels).filter(([, v]) => Number.isFinite(v)));

export function viewStateOf(m: AudioModel, timeline: TimelineState): SessionViewState {
  return {
    positionFrames: frame(m.positionFrames),
    clickOn: m.clickOn,
    clickVolume: m.clickVolume,
    masterVolume: m.masterVolume,
    talkbackReceiveVolume: m.talkbackReceiveVolume,
    loopEnabled: m.loopEnabled,
    loopStartFrame: frame(m.loopStartFrame),
    loopEndFrame: frame(m.loopEndFrame),
    viewStartFrame: frame(timeline.viewStartFrame),
    viewEndFrame: frame(timeline.viewEndFrame),
    waveformZoom: m.waveformZoom,
    mutedTracks: { ...m.mutedTracks },
    soloedTracks: { ...m.soloedTracks },
    armedTracks: { ...m.armedTracks },
    trackVolumes: finiteLevels(m.trackVolumes),
    trackPans: finiteLevels(m.trackPans),
    trackInputAssignment: { ...m.trackInputAssignment },
    trackInputTrim: finiteLevels(m.trackInputTrim),
    trackInputMonitor: { ...m.trackInputMonitor },
    inputDevice: m.selectedInputDevice,
    outputDevice: m.selectedOutputDevice,
    punchEnabled: m.punchEnabled,
    punchInFrame: frame(m.punchInFrame),
    punchOutFrame: frame(m.punchOutFrame),
    countIn: m.countIn,
    activeTakeIds: { ...m.activeTakeId },
    mixerOpen: m.mixerOpen,
    mixerHeight: m.mixerHeight,
  };
}

export function sharedMixOf(m: AudioModel): SharedMix {
  return {
    clickOn: m.clickOn,
    countIn: m.countIn,
    masterVolume: m.masterVolume,
    loopEnabled: m.loopEnabled,
    loopStartFrame: frame(m.loopStartFrame),
    loopEndFrame: frame(m.loopEndFrame),
    punchEnabled: m.punchEnabled,
    punchInFrame: frame(m.punchInFrame),
    punchOutFrame: frame(m.punchOutFrame),
    mutedTracks: { ...m.mutedTracks },
    soloedTracks: { ...m.soloedTracks },
    armedTracks: { ...m.armedTracks },
    trackVolumes: finiteLevels(m.trackVolumes),
    trackPans: finiteLevels(m.trackPans),
    activeTakeIds: { ...m.activeTakeId },
  };
}

// ---- reading back

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const asBool = (value: unknown): boolean | null => (typeof value === 'boolean' ? value : null);
const asNumber = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;
const asText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function mapOf<T>(value: unknown, read: (v: unknown) => T | null): Record<string, T> | null {
  if (!isRecord(value)) return null;
  const out: Record<string, T> = {};
  for (const [key, item] of Object.entries(value)) {
    const taken = read(item);
    if (taken !== null) out[key] = taken;
  }
  return out;
}

export function readAssignment(value: unknown): InputAssignment | null {
  if (!isRecord(value)) return null;
  const channel = (v: unknown): number | null => {
    const n = asNumber(v);
    return n !== null && Number.isInteger(n) && n >= 0 ? n : null;
  };
  switch (value['type']) {
    case 'none':
      return { type: 'none' };
    case 'mono': {
      const c = channel(value['channel']);
      return c === null ? null : { type: 'mono', channel: c };
    }
    case 'stereo': {
      const left = channel(value['left']);
      const right = channel(value['right']);
      return left === null || right === null ? null : { type: 'stereo', left, right };
    }
    default:
      return null;
  }
}

/** The zoom a saved value stands for: values outside 0.1..1 give the default. */
export const zoomOf = (value: number | null): number =>
  value !== null && value >= MIN_ZOOM && value <= 1 ? value : DEFAULT_ZOOM;

export function readViewState(raw: unknown): SavedView {
  const v = isRecord(raw) ? raw : {};
  const num = (key: string, fallback: number): number => asNumber(v[key]) ?? fallback;
  const flag = (key: string): boolean => asBool(v[key]) ?? false;
  const start = frame(num('viewStartFrame', 0));
  const end = frame(num('viewEndFrame', 0));
  return {
    positionFrames: frame(num('positionFrames', 0)),
    clickOn: flag('clickOn'),
    clickVolume: num('clickVolume', 0.75),
    masterVolume: num('masterVolume', 0.707),
    talkbackReceiveVolume: num('talkbackReceiveVolume', 0.75),
    loopEnabled: flag('loopEnabled'),
    loopStartFrame: frame(num('loopStartFrame', 0)),
    loopEndFrame: frame(num('loopEndFrame', 0)),
    viewRange: end > start ? { start, end } : null,
    waveformZoom: zoomOf(asNumber(v['waveformZoom'])),
    mutedTracks: mapOf(v['mutedTracks'], asBool) ?? {},
    soloedTracks: mapOf(v['soloedTracks'], asBool) ?? {},
    armedTracks: mapOf(v['armedTracks'], asBool) ?? {},
    trackVolumes: mapOf(v['trackVolumes'], asNumber) ?? {},
    trackPans: mapOf(v['trackPans'], asNumber) ?? {},
    trackInputAssignment: mapOf(v['trackInputAssignment'], readAssignment) ?? {},
    trackInputTrim: mapOf(v['trackInputTrim'], asNumber) ?? {},
    trackInputMonitor: mapOf(v['trackInputMonitor'], asBool) ?? {},
    inputDevice: asText(v['inputDevice']),
    outputDevice: asText(v['outputDevice']),
    punchEnabled: flag('punchEnabled'),
    punchInFrame: frame(num('punchInFrame', 0)),
    punchOutFrame: frame(num('punchOutFrame', 0)),
    countIn: flag('countIn'),
    activeTakeIds: mapOf(v['activeTakeIds'], asText) ?? {},
    mixerOpen: asBool(v['mixerOpen']),
    mixerHeight: asNumber(v['mixerHeight']),
  };
}

/** The shared mix as stored, with only the members it holds (and a zoom if one came along); null when empty. */
export function readSharedMix(raw: SharedState): (Partial<SharedMix> & { waveformZoom?: number }) | null {
  if (Object.keys(raw).length === 0) return null;
  const out: Partial<SharedMix> & { waveformZoom?: number } = {};
  const put = <K extends keyof SharedMix>(key: K, value: SharedMix[K] | null): void => {
    if (value !== null) out[key] = value;
  };
  put('clickOn', asBool(raw['clickOn']));
  put('countIn', asBool(raw['countIn']));
  put('masterVolume', asNumber(raw['masterVolume']));
  put('loopEnabled', asBool(raw['loopEnabled']));
  put('loopStartFrame', asNumber(raw['loopStartFrame']));
  put('loopEndFrame', asNumber(raw['loopEndFrame']));
  put('punchEnabled', asBool(raw['punchEnabled']));
  put('punchInFrame', asNumber(raw['punchInFrame']));
  put('punchOutFrame', asNumber(raw['punchOutFrame']));
  put('mutedTracks', mapOf(raw['mutedTracks'], asBool));
  put('soloedTracks', mapOf(raw['soloedTracks'], asBool));
  put('armedTracks', mapOf(raw['armedTracks'], asBool));
  put('trackVolumes', mapOf(raw['trackVolumes'], asNumber));
  put('trackPans', mapOf(raw['trackPans'], asNumber));
  put('activeTakeIds', mapOf(raw['activeTakeIds'], asText));
  const zoom = asNumber(raw['waveformZoom']);
  if (zoom !== null) out.waveformZoom = zoomOf(zoom);
  return out;
}
