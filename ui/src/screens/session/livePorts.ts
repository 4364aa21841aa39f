// The session store's connections, bound to the live module: the session channel, the live
// stream over it and the talkback room.

import {
  connectToSession,
  connectToTalkbackRoom,
  consumeTransportSnapshot,
  disconnectFromSession,
  disconnectFromTalkbackRoom,
  sessionBroadcaster,
  streamControl,
  talkbackControl,
} from '../../session/live';
import type { SessionPorts } from '../../session/store';

export const livePorts: SessionPorts = {
  broadcaster: sessionBroadcaster,
  talkback: talkbackControl,
  stream: streamControl,
  links: {
    connect: connectToSession,
    disconnect: disconnectFromSession,
    consumeTransportSnapshot,
    joinTalkback: connectToTalkbackRoom,
    leaveTalkback: () => void disconnectFromTalkbackRoom(),
  },
};
