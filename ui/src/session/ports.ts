// The seams between the session store (the engine model and its actions) and
// the live connections (the session channel, the live stream, the talkback
// room). The store calls outward through these; the channel calls inward.

/** A session setting as it travels: `type` names it, the other members are its values. */
export interface SessionSetting {
  type: string;
  [field: string]: unknown;
}

/** A per-track mix action as it travels: `type` names it, the other members are its values. */
export interface MixAction {
  type: string;
  [field: string]: unknown;
}

/** What the store sends to the other participants. Both report whether the message left. */
export interface SessionBroadcaster {
  sendSessionSetting(setting: SessionSetting): boolean;
  sendMixState(trackId: string, action: MixAction): boolean;
}

/** The talkback room as the store drives it. */
export interface TalkbackControl {
  autoMuteTalkback(): void;
  autoUnmuteTalkback(): void;
  setTalkbackReceiveVolume(volume: number): void;
}

/** The live stream's transport as the store drives it. */
export interface StreamControl {
  /** On the recording machine, after `start_stream_sender`: forward "stream-audio-out" packets. */
  startAudioStreaming(): void;
  /** On a listener, after `start_stream_receiver`: feed received packets to `stream_audio_in`. */
  startAudioReceiving(): void;
  stopAudioStreaming(): void;
}

/** What the channel hands to the store (the store implements it). */
export interface SessionHandlers {
  applyRemoteSessionSetting(setting: SessionSetting): Promise<void>;
  applyRemoteMixAction(trackId: string, action: MixAction): Promise<void>;
  applyTransportSnapshot(playing: boolean, positionFrame: number): Promise<void>;
  /** The stream fell silent for too long while listening. */
  exitStreamOnlyMode(): void;
  /** "tracks_changed", and a take becoming ready: re-read the track list. */
  refreshTracks(): void;
  /** A take announced as "proxy_ready" by the server. */
  downloadNewTake(takeId: string, trackId: string): void;
  /** The channel came back after reconnecting: catch up on takes. */
  resyncAfterReconnect(): Promise<void>;
  /** Whether this machine records (remote transport changes are ignored then). */
  isRecordingLocally(): boolean;
  /** Whether the local transport plays, for "state_sync". */
  isPlaying(): boolean;
}
