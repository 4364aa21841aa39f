import { useState } from 'react';
import { Avatar } from '../../components/Avatar';
import { InviteDialog } from '../../screens/project/InviteDialog';
import { avatarColor } from './palettes';
import styles from './ParticipantsBar.module.css';
import { useSavedFlag } from './useSavedFlag';

export interface Participant {
  user_id: string;
  display_name: string;
}

export interface TalkbackDeviceOption {
  deviceId: string;
  label: string;
}

export interface ParticipantsBarProps {
  projectId: string;
  projectName: string;
  participants: readonly Participant[];
  controllerId: string | null;
  controllerName: string | null;
  /** A recording runs, here or at another participant. */
  recording: boolean;
  /** Another participant records and this machine follows. */
  listening: boolean;
  isOwner: boolean;
  onEndRecording: () => void;
  /** Names the talkback room reports as speaking. */
  speakingParticipants: Readonly<Record<string, boolean>>;
  /** Names of everyone in the talkback room, this user included while joined. */
  talkbackNames: readonly string[];
  /** This machine is in the talkback room. */
  talkbackConnected: boolean;
  talkbackEnabled: boolean;
  autoMuted: boolean;
  /** The server offers no talkback room. */
  talkbackUnavailable: boolean;
  onToggleTalkback: () => void;
  /** 0..1. */
  talkbackVolume: number;
  onTalkbackVolumeChange: (volume: number) => void;
  talkbackDevices: readonly TalkbackDeviceOption[];
  talkbackDeviceId: string;
  onTalkbackDeviceChange: (deviceId: string) => void;
  syncing: boolean;
  /** Opened from this machine's last copy of the project, and the channel has not connected since. */
  offline: boolean;
  uploading: number;
  failedUploads: number;
  recordingError: string | undefined;
  /** Time of the last saved view state, in ms; "Saved" shows for a while after it changes. */
  lastSavedAt: number;
  wsStatus: 'connected' | 'reconnecting' | 'disconnected';
  onReconnect: () => void;
}

function statusOf(p: Participant, props: ParticipantsBarProps): 'Recording' | 'Speaking' | 'Idle' {
  if (props.recording && p.user_id === props.controllerId) return 'Recording';
  if (props.speakingParticipants[p.display_name] === true) return 'Speaking';
  return 'Idle';
}

function talkbackButton({ talkbackEnabled, autoMuted }: ParticipantsBarProps): { text: string; title: string } {
  if (autoMuted) return { text: 'Auto-muted', title: 'Talkback auto-muted' };
  return talkbackEnabled ? { text: 'Talkback on', title: 'Disable talkback' } : { text: 'Talkback off', title: 'Enable talkback' };
}

/** Who is in the session, who records, the talkback controls and how saving and uploads are going. */
export function ParticipantsBar(props: ParticipantsBarProps) {
  const [inviting, setInviting] = useState(false);
  const saved = useSavedFlag(props.lastSavedAt);
  const talkback = talkbackButton(props);

  return (
    <section className={styles.bar} aria-label="Participants">
      <ul className={styles.people}>
        {props.participants.map((p) => {
          const status = statusOf(p, props);
          return (
            <li key={p.user_id} className={styles.card}>
              <span className={styles.avatar}>
                <Avatar name={p.display_name} accentColor={avatarColor(p.user_id)} size={28} />
                <span className={styles.online} role="img" aria-label="Online" />
              </span>
              <span className={styles.who}>
                <span className={styles.name}>{p.display_name}</span>
                <span className={`${styles.status} ${styles[status.toLowerCase()] ?? ''}`}>{status}</span>
              </span>
              {props.talkbackNames.includes(p.display_name) && (
                <svg className={styles.mic} role="img" aria-label="In talkback" width="12" height="12" viewBox="0 0 24 24"
                  fill="none" stroke="currentColor" strokeWidth="2">
                  <rect x="9" y="2" width="6" height="12" rx="3" />
                  <path d="M5 11a7 7 0 0 0 14 0M12 18v4" />
                </svg>
              )}
            </li>
          );
        })}
      </ul>
      <button type="button" className={styles.invite} onClick={() => setInviting(true)}>
        + Invite
      </button>

      {props.recording && props.controllerName !== null && <span className={styles.recordingBy}>{`${props.controllerName} recording`}</span>}
      {props.isOwner && props.listening && (
        <button type="button" className={styles.end} onClick={props.onEndRecording}>
          End Recording
        </button>
      )}

      <span className={styles.tags} role="status">
        {props.offline && (
          <span className={`${styles.tag} ${styles.bad}`} title="The server cannot be reached: takes are kept here and upload once it answers">
            Offline
          </span>
        )}
        {props.syncing && <span className={styles.tag}>Syncing</span>}
        {props.uploading > 0 && <span className={styles.tag}>{`Uploading (${props.uploading})`}</span>}
        {props.failedUploads > 0 && <span className={`${styles.tag} ${styles.bad}`}>{`${props.failedUploads} failed`}</span>}
        {props.recordingError !== undefined && <span className={`${styles.tag} ${styles.bad}`}>{props.recordingError}</span>}
        {saved && <span className={`${styles.tag} ${styles.good}`}>Saved</span>}
        {props.talkbackUnavailable && <span className={styles.tag}>Talkback unavailable</span>}
      </span>

      {props.wsStatus === 'disconnected' && (
        <button type="button" className={styles.end} title="The session connection was lost" onClick={props.onReconnect}>
          Reconnect
        </button>
      )}

      {props.talkbackConnected && (
        <div className={styles.talkback}>
          <button
            type="button"
            className={`${styles.talk} ${props.talkbackEnabled && !props.autoMuted ? styles.talking : ''}`}
            aria-pressed={props.talkbackEnabled}
            title={talkback.title}
            onClick={props.onToggleTalkback}
          >
            {talkback.text}
          </button>
          <input
            className={styles.volume}
            type="range"
            min={0}
            max={1}
            step={0.01}
            aria-label="Talkback volume"
            title="Talkback volume"
            value={props.talkbackVolume}
            onChange={(event) => props.onTalkbackVolumeChange(Number(event.target.value))}
          />
          <select
            className={styles.device}
            aria-label="Talkback microphone"
            value={props.talkbackDeviceId}
            onChange={(event) => props.onTalkbackDeviceChange(event.target.value)}
          >
            {props.talkbackDevices.map((d) => (
              <option key={d.deviceId} value={d.deviceId}>
                {d.label}
              </option>
            ))}
          </select>
        </div>
      )}

      {inviting && <InviteDialog projectId={props.projectId} projectName={props.projectName} onClose={() => setInviting(false)} />}
    </section>
  );
}
