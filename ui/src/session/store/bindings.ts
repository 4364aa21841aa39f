// The live connections the store drives, handed in by whoever wires the session screen.

import type { SessionBroadcaster, SessionHandlers, StreamControl, TalkbackControl } from '../ports';

/** A transport state the session channel heard before the screen finished opening. */
export interface TransportSnapshot {
  playing: boolean;
  positionFrame: number;
}

/** Opening and closing the project's live connections. */
export interface SessionLinks {
  /** Opens the session channel for the project; remote messages go to `handlers`. */
  connect(projectId: string, handlers: SessionHandlers): void;
  disconnect(): void;
  /** The snapshot kept since connecting, once; null when none came. */
  consumeTransportSnapshot(): TransportSnapshot | null;
  /** Fetches the talkback credentials and joins the room; rejects when it cannot. */
  joinTalkback(projectId: string): Promise<void>;
  leaveTalkback(): void;
}

export interface SessionPorts {
  broadcaster: SessionBroadcaster;
  talkback: TalkbackControl;
  stream: StreamControl;
  links: SessionLinks;
}

// Until the screen binds the real connections, nothing leaves this machine.
const unbound: SessionPorts = {
  broadcaster: { sendSessionSetting: () => false, sendMixState: () => false },
  talkback: { autoMuteTalkback: () => {}, autoUnmuteTalkback: () => {}, setTalkbackReceiveVolume: () => {} },
  stream: { startAudioStreaming: () => {}, startAudioReceiving: () => {}, stopAudioStreaming: () => {} },
  links: {
    connect: () => {},
    disconnect: () => {},
    consumeTransportSnapshot: () => null,
    joinTalkback: () => Promise.reject(new Error('no talkback connection is bound')),
    leaveTalkback: () => {},
  },
};

let bound: SessionPorts = unbound;

/** Binds the live connections; the returned function unbinds them (if still bound). */
export function bindSessionPorts(ports: SessionPorts): () => void {
  bound = ports;
  return () => {
    if (bound === ports) bound = unbound;
  };
}

export const ports = (): SessionPorts => bound;
