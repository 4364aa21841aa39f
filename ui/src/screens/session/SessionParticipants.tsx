import { useEffect, useState } from 'react';
import type { Project } from '../../api/types';
import { ParticipantsBar, type TalkbackDeviceOption } from '../../session/components/ParticipantsBar';
import {
  listTalkbackDevices,
  RECORDING_INPUT,
  reconnect,
  sessionBroadcaster,
  sessionState,
  setTalkbackDevice,
  talkbackState,
  toggleTalkback,
} from '../../session/live';
import { audioState, isListening, sessionHandlers, setTalkbackReceiveVolume } from '../../session/store';
import { useSettingsStore } from '../../settings/store';
import { useUploadCounts } from '../../upload/queue';

/** The owner's "End Recording": the take another participant records ends here and for everyone. */
function endRemoteRecording(): void {
  void sessionHandlers.applyRemoteSessionSetting({ type: 'stop_recording' });
  sessionBroadcaster.sendSessionSetting({ type: 'stop_recording' });
}

/** Keeps the chosen microphone for the next sessions; the recording input is stored as none. */
function chooseTalkbackDevice(deviceId: string): void {
  void setTalkbackDevice(deviceId);
  const settings = useSettingsStore.getState();
  settings
    .saveDevicePrefs({
      inputDevice: settings.input_device,
      outputDevice: settings.output_device,
      talkbackDeviceId: deviceId === RECORDING_INPUT ? null : deviceId,
    })
    .catch((err: unknown) => console.error('[session] saving the talkback device failed:', err));
}

/** The microphones offered while in the talkback room, read each time the room is joined. */
function useTalkbackDevices(connected: boolean): TalkbackDeviceOption[] {
  const [devices, setDevices] = useState<TalkbackDeviceOption[]>([]);
  useEffect(() => {
    if (!connected) return;
    let alive = true;
    void listTalkbackDevices().then((list) => alive && setDevices(list));
    return () => {
      alive = false;
    };
  }, [connected]);
  return devices;
}

interface Props {
  project: Project;
  userId: string | null;
  /** The signed-in user's name, when the channel has not named them. */
  userName: string;
}

/** The participants bar, fed from the channel, the talkback room, the session store and the upload queue. */
export function SessionParticipants({ project, userId, userName }: Props) {
  const session = sessionState();
  const talkback = talkbackState();
  const ownName = session.participants.find((p) => p.user_id === userId)?.display_name ?? userName;
  const inRoom = talkback.connected ? [...talkback.participants, ownName] : talkback.participants;
  const recording = audioState((s) => s.recording);
  const listening = audioState(isListening);
  const syncing = audioState((s) => s.syncStatus === 'syncing');
  const offline = audioState((s) => s.offline) && session.wsStatus !== 'connected';
  const recordingError = audioState((s) => s.recordingError);
  const lastSavedAt = audioState((s) => s.lastSavedAt);
  const volume = audioState((s) => s.talkbackReceiveVolume);
  const savedDevice = useSettingsStore((s) => s.talkback_device_id);
  const uploads = useUploadCounts();
  const devices = useTalkbackDevices(talkback.connected);

  return (
    <ParticipantsBar
      projectId={project.id}
      projectName={project.name}
      participants={session.participants}
      controllerId={session.controllerId}
      controllerName={session.controllerName}
      recording={recording}
      listening={listening}
      isOwner={userId !== null && userId === project.owner_id}
      onEndRecording={endRemoteRecording}
      speakingParticipants={talkback.speakingParticipants}
      talkbackNames={inRoom}
      talkbackConnected={talkback.connected}
      talkbackEnabled={talkback.talkbackEnabled}
      autoMuted={talkback.autoMuted}
      talkbackUnavailable={!talkback.available}
      onToggleTalkback={toggleTalkback}
      talkbackVolume={volume}
      onTalkbackVolumeChange={setTalkbackReceiveVolume}
      talkbackDevices={devices}
      talkbackDeviceId={savedDevice ?? RECORDING_INPUT}
      onTalkbackDeviceChange={chooseTalkbackDevice}
      syncing={syncing}
      offline={offline}
      uploading={uploads.uploading}
      failedUploads={uploads.failed}
      recordingError={recordingError ?? undefined}
      lastSavedAt={lastSavedAt}
      wsStatus={session.wsStatus}
      onReconnect={reconnect}
    />
  );
}
