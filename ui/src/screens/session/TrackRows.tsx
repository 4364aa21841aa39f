import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { TrackHeader } from '../../session/components/TrackHeader';
import {
  audioState,
  isListening,
  isRecordingTrack,
  setTrackInputAssignmentSync,
  setTrackInputMonitorSync,
  setTrackInputTrimSync,
  toggleArmTrack,
  toggleTrackMute,
  toggleTrackSolo,
} from '../../session/store';
import { DEFAULT_INPUT_ASSIGNMENT } from '../../session/store/model';
import { TakesPanel } from '../../session/timeline/TakesPanel';
import { TrackLane } from '../../session/timeline/TrackLane';
import styles from './SessionScreen.module.css';
import { deleteTrackEverywhere, renameTrackTo } from './trackEdits';

/** One row per track: its header and the area its waveform is drawn in. */
export function TrackRows({ isOwner }: { isOwner: boolean }) {
  // Only what the headers show: the playhead's movement does not redraw them.
  const m = audioState(
    useShallow((s) => ({
      tracks: s.tracks,
      armedTracks: s.armedTracks,
      mutedTracks: s.mutedTracks,
      soloedTracks: s.soloedTracks,
      recording: s.recording,
      currentRecTrackId: s.currentRecTrackId,
      recordingTrackIds: s.recordingTrackIds,
      trackTakes: s.trackTakes,
      inputChannelCount: s.inputChannelCount,
      trackInputAssignment: s.trackInputAssignment,
      trackInputMonitor: s.trackInputMonitor,
      trackInputTrim: s.trackInputTrim,
      listening: isListening(s),
    })),
  );
  const { listening } = m;
  // Which tracks show their takes: this screen's own, not part of the saved view.
  const [expanded, setExpanded] = useState<Readonly<Record<string, boolean>>>({});
  const toggleTakes = (trackId: string) => setExpanded((e) => ({ ...e, [trackId]: e[trackId] !== true }));

  return (
    <ul className={styles.rows} aria-label="Tracks">
      {m.tracks.map((track, position) => {
        const takeCount = m.trackTakes[track.id]?.length ?? 0;
        const showTakes = takeCount > 1 && expanded[track.id] === true;
        return (
          <li key={track.id}>
            <div className={styles.row}>
              <div className={styles.rowHeader}>
                <TrackHeader
                  name={track.name}
                  position={position}
                  armed={m.armedTracks[track.id] === true}
                  muted={m.mutedTracks[track.id] === true}
                  soloed={m.soloedTracks[track.id] === true}
                  recording={isRecordingTrack(m, track.id)}
                  takeCount={takeCount}
                  takesExpanded={showTakes}
                  onToggleTakes={() => toggleTakes(track.id)}
                  isOwner={isOwner}
                  listening={listening}
                  inputChannelCount={m.inputChannelCount}
                  inputAssignment={m.trackInputAssignment[track.id] ?? DEFAULT_INPUT_ASSIGNMENT}
                  inputMonitor={m.trackInputMonitor[track.id] === true}
                  inputTrim={m.trackInputTrim[track.id] ?? 0}
                  onRename={(name) => void renameTrackTo(track.id, name)}
                  onToggleArm={() => void toggleArmTrack(track.id)}
                  onToggleMute={() => void toggleTrackMute(track.id)}
                  onToggleSolo={() => void toggleTrackSolo(track.id)}
                  onDelete={() => void deleteTrackEverywhere(track.id)}
                  onInputAssignmentChange={(assignment) => void setTrackInputAssignmentSync(track.id, assignment)}
                  onToggleInputMonitor={() =>
                    void setTrackInputMonitorSync(track.id, audioState.getState().trackInputMonitor[track.id] !== true)
                  }
                  onInputTrimChange={(db) => void setTrackInputTrimSync(track.id, db)}
                />
              </div>
              <div className={styles.lane} data-testid="track-lane">
                <TrackLane trackId={track.id} position={position} name={track.name} />
              </div>
            </div>
            {showTakes && <TakesPanel trackId={track.id} position={position} name={track.name} />}
          </li>
        );
      })}
    </ul>
  );
}
