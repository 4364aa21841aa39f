import { type KeyboardEvent, type PointerEvent, useId, useRef } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { talkbackState } from '../live/talkbackState';
import {
  audioState,
  isListening,
  isRecordingTrack,
  setClickVolumeSync,
  setMasterVolumeSync,
  setMixerLayout,
  setTalkbackReceiveVolume,
  setTrackInputAssignmentSync,
  setTrackInputMonitorSync,
  setTrackInputTrimSync,
  setTrackPanSync,
  setTrackVolumeSync,
  toggleTrackMute,
  toggleTrackSolo,
} from '../store';
import { DEFAULT_INPUT_ASSIGNMENT } from '../store/model';
import {
  clampMixerHeight,
  faderToGain,
  MASTER_DEFAULT_GAIN,
  masterFaderToGain,
  MIXER_MAX_HEIGHT,
  MIXER_MIN_HEIGHT,
  panToEngine,
  UNITY_GAIN,
} from './mappings';
import { MasterStrip } from './MasterStrip';
import styles from './MixerDrawer.module.css';
import { MixerStrip } from './MixerStrip';

const HEIGHT_KEY_STEP = 10;

/** The handle on the drawer's top edge: dragged or moved with the arrow keys, it sets the drawer's height. */
function HeightHandle({ height }: { height: number }) {
  const drag = useRef<{ startY: number; start: number } | null>(null);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { startY: event.clientY, start: audioState.getState().mixerHeight };
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // The drag still follows the pointer while it stays over the handle.
    }
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null) return;
    // The drawer grows upwards: dragging up makes it taller.
    const next = clampMixerHeight(d.start + d.startY - event.clientY);
    if (next !== audioState.getState().mixerHeight) setMixerLayout({ mixerHeight: next });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const by = event.key === 'ArrowUp' ? HEIGHT_KEY_STEP : event.key === 'ArrowDown' ? -HEIGHT_KEY_STEP : 0;
    if (by === 0) return;
    event.preventDefault();
    setMixerLayout({ mixerHeight: clampMixerHeight(height + by) });
  };
  const end = () => {
    drag.current = null;
  };

  return (
    <div
      className={styles.handle}
      role="separator"
      tabIndex={0}
      aria-label="Mixer height"
      aria-orientation="horizontal"
      aria-valuemin={MIXER_MIN_HEIGHT}
      aria-valuemax={MIXER_MAX_HEIGHT}
      aria-valuenow={height}
      title="Drag to resize the mixer"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onKeyDown={onKeyDown}
    />
  );
}

/** The mixer below the timeline: a strip per track and the master strip, opened by its tab. */
export function MixerDrawer() {
  const bodyId = useId();
  // Only what the strips show: the playhead and the meters do not redraw them.
  const m = audioState(
    useShallow((s) => ({
      open: s.mixerOpen,
      height: s.mixerHeight,
      tracks: s.tracks,
      recording: s.recording,
      currentRecTrackId: s.currentRecTrackId,
      recordingTrackIds: s.recordingTrackIds,
      listening: isListening(s),
      inputChannelCount: s.inputChannelCount,
      trackInputAssignment: s.trackInputAssignment,
      trackInputMonitor: s.trackInputMonitor,
      trackInputTrim: s.trackInputTrim,
      trackPans: s.trackPans,
      trackVolumes: s.trackVolumes,
      mutedTracks: s.mutedTracks,
      soloedTracks: s.soloedTracks,
      masterVolume: s.masterVolume,
      clickVolume: s.clickVolume,
      talkbackReceiveVolume: s.talkbackReceiveVolume,
    })),
  );
  const inTalkbackRoom = talkbackState((t) => t.connected);
  const { listening } = m;

  return (
    <section className={styles.drawer} aria-label="Mixer">
      {m.open && <HeightHandle height={m.height} />}
      <div className={styles.tabRow}>
        <button
          type="button"
          className={styles.tab}
          aria-label="Mixer"
          aria-expanded={m.open}
          aria-controls={bodyId}
          onClick={() => setMixerLayout({ mixerOpen: !audioState.getState().mixerOpen })}
        >
          <span aria-hidden="true">{m.open ? '▾' : '▴'}</span> Mixer
        </button>
        {m.open && listening && (
          <p className={styles.note} role="status">
            While listening, all mixer controls are disabled
          </p>
        )}
      </div>
      {m.open && (
        <div id={bodyId} className={styles.body} style={{ height: m.height }}>
          {m.tracks.map((track, position) => (
            <MixerStrip
              key={track.id}
              trackId={track.id}
              name={track.name}
              position={position}
              recording={isRecordingTrack(m, track.id)}
              disabled={listening}
              inputChannelCount={m.inputChannelCount}
              inputAssignment={m.trackInputAssignment[track.id] ?? DEFAULT_INPUT_ASSIGNMENT}
              inputMonitor={m.trackInputMonitor[track.id] === true}
              trimDb={m.trackInputTrim[track.id] ?? 0}
              pan={m.trackPans[track.id] ?? 0}
              gain={m.trackVolumes[track.id] ?? UNITY_GAIN}
              muted={m.mutedTracks[track.id] === true}
              soloed={m.soloedTracks[track.id] === true}
              onInputAssignmentChange={(assignment) => void setTrackInputAssignmentSync(track.id, assignment)}
              onToggleInputMonitor={() =>
                void setTrackInputMonitorSync(track.id, audioState.getState().trackInputMonitor[track.id] !== true)
              }
              onTrimChange={(db) => void setTrackInputTrimSync(track.id, db)}
              onPanChange={(value) => void setTrackPanSync(track.id, panToEngine(value))}
              onFaderChange={(position) => void setTrackVolumeSync(track.id, faderToGain(position))}
              onFaderReset={() => void setTrackVolumeSync(track.id, UNITY_GAIN)}
              onToggleMute={() => void toggleTrackMute(track.id)}
              onToggleSolo={() => void toggleTrackSolo(track.id)}
            />
          ))}
          <MasterStrip
            disabled={listening}
            masterVolume={m.masterVolume}
            clickVolume={m.clickVolume}
            talkbackVolume={inTalkbackRoom ? m.talkbackReceiveVolume : null}
            onMasterFaderChange={(position) => void setMasterVolumeSync(masterFaderToGain(position))}
            onMasterReset={() => void setMasterVolumeSync(MASTER_DEFAULT_GAIN)}
            onClickVolumeChange={(level) => void setClickVolumeSync(level)}
            onTalkbackVolumeChange={setTalkbackReceiveVolume}
          />
        </div>
      )}
    </section>
  );
}
