// The live connections of the session screen: the session channel, the live stream's
// transport over it, and the talkback room.

import type { SessionBroadcaster, StreamControl, TalkbackControl } from '../ports';
import { sendMixState, sendSessionSetting } from './channel';
import { startAudioReceiving, startAudioStreaming, stopAudioStreaming } from './stream';
import { autoMuteTalkback, autoUnmuteTalkback, setTalkbackReceiveVolume } from './talkback';

export {
  connectToSession,
  consumeTransportSnapshot,
  disconnectFromSession,
  getSessionConnection,
  reconnect,
  sendMixState,
  sendSessionSetting,
  type TransportSnapshot,
} from './channel';
export type { SessionConnection, WsStatus } from './connection';
export { type Participant, sessionState, type SessionState } from './sessionState';
export { startAudioReceiving, startAudioStreaming, stopAudioStreaming } from './stream';
export {
  autoMuteTalkback,
  autoUnmuteTalkback,
  connectToTalkbackRoom,
  disconnectFromTalkbackRoom,
  getTalkbackState,
  setTalkbackDevice,
  setTalkbackReceiveVolume,
  toggleTalkback,
} from './talkback';
export { listTalkbackDevices, RECORDING_INPUT, type TalkbackDevice } from './talkbackDevices';
export { talkbackState, type TalkbackState } from './talkbackState';

export const sessionBroadcaster: SessionBroadcaster = { sendSessionSetting, sendMixState };
export const talkbackControl: TalkbackControl = { autoMuteTalkback, autoUnmuteTalkback, setTalkbackReceiveVolume };
export const streamControl: StreamControl = { startAudioStreaming, startAudioReceiving, stopAudioStreaming };
