import { useState } from 'react';
import { Link, useParams } from 'react-router';
import { useShallow } from 'zustand/react/shallow';
import type { Project } from '../../api/types';
import { useAuth } from '../../auth/AuthProvider';
import { displayName } from '../../auth/service';
import { hasNative } from '../../lib/native';
import { StatusNotices } from '../../session/components/StatusNotices';
import { TransportBar } from '../../session/components/TransportBar';
import { useSessionKeys } from '../../session/components/useSessionKeys';
import { AudioSettingsPanel } from '../../session/mixer/AudioSettingsPanel';
import { MixerDrawer } from '../../session/mixer/MixerDrawer';
import {
  audioState,
  commitTempo,
  hasLoopRegion,
  hasPunchRegion,
  isListening,
  rewind,
  timelineState,
  toggleClick,
  toggleCountIn,
  toggleLoopActive,
  togglePunchActive,
} from '../../session/store';
import { Playhead } from '../../session/timeline/Playhead';
import { Ruler } from '../../session/timeline/Ruler';
import controls from '../../styles/controls.module.css';
import styles from './SessionScreen.module.css';
import { SessionParticipants } from './SessionParticipants';
import { TimelineToolbar } from './TimelineToolbar';
import { TrackRows } from './TrackRows';
import { playPause, sessionKeyHandlers, sliderValue, stopAndRewind, toggleRecording, zoomFromSlider } from './transportActions';
import { useOpenSession } from './useOpenSession';
import { useSessionNotices } from './useSessionNotices';

const projectPath = (id: string): string => `/projects/${encodeURIComponent(id)}`;

/** The session screen of the project in the address: recording, playing and talking together. */
export function SessionScreen() {
  const { id = '' } = useParams();
  // A fresh screen per project: nothing of the previous one lingers while the next opens.
  return <SessionView key={id} projectId={id} />;
}

function SessionView({ projectId }: { projectId: string }) {
  const phase = useOpenSession(projectId);
  const project = audioState((s) => (s.project?.id === projectId ? s.project : null));
  const [audioSettingsOpen, setAudioSettingsOpen] = useState(false);

  return (
    <main className={styles.screen}>
      <header className={styles.header}>
        <Link to={projectPath(projectId)} className={styles.back} aria-label="Back to project" title="Back to project">
          <span aria-hidden="true">←</span>
        </Link>
        <h1 className={styles.title}>{phase.status === 'ready' ? (project?.name ?? '') : ''}</h1>
        <button type="button" className={controls.secondary} onClick={() => setAudioSettingsOpen(true)}>
          Audio settings
        </button>
      </header>
      {phase.status === 'loading' && (
        <p className={styles.status} role="status">
          Loading project...
        </p>
      )}
      {phase.status === 'failed' && (
        <div className={styles.status} role="alert">
          <p>{phase.error}</p>
          <Link to="/projects">Back to projects</Link>
        </div>
      )}
      {phase.status === 'ready' && project !== null && <SessionBody project={project} />}
      {audioSettingsOpen && <AudioSettingsPanel onClose={() => setAudioSettingsOpen(false)} />}
    </main>
  );
}

function SessionBody({ project }: { project: Project }) {
  const { user } = useAuth();
  const userId = user?.id ?? null;
  const isOwner = userId !== null && userId === project.owner_id;
  const { notices, dismiss } = useSessionNotices();

  return (
    <>
      <SessionTransport />
      <TimelineToolbar project={{ id: project.id, name: project.name, sampleRate: project.sample_rate }} />
      <div className={styles.timelineArea}>
        <div className={styles.notices}>
          <StatusNotices notices={notices} onDismiss={dismiss} />
        </div>
        <div className={styles.timeline}>
          <div className={styles.timelineBody}>
            <div className={styles.rulerRow}>
              <div className={styles.rulerCorner} />
              <div className={styles.rulerCell}>
                <Ruler />
              </div>
            </div>
            <TrackRows isOwner={isOwner} />
            <div className={styles.playheadLayer}>
              <Playhead />
            </div>
          </div>
        </div>
      </div>
      <MixerDrawer />
      <SessionParticipants project={project} userId={userId} userName={displayName(user)} />
    </>
  );
}

/** The transport bar and the keyboard, both driving the session store. */
function SessionTransport() {
  const bridge = hasNative();
  const m = audioState(
    useShallow((s) => ({
      ready: s.initialized,
      playing: s.playing,
      recording: s.recording,
      listening: isListening(s),
      hasArmedTrack: Object.values(s.armedTracks).some(Boolean),
      positionFrames: s.positionFrames,
      sampleRate: s.sampleRate,
      bpm: s.bpm,
      timeSigNumerator: s.timeSigNumerator,
      timeSigDenominator: s.timeSigDenominator,
      loopEnabled: s.loopEnabled,
      hasLoopRegion: hasLoopRegion(s),
      punchEnabled: s.punchEnabled,
      hasPunchRegion: hasPunchRegion(s),
      clickOn: s.clickOn,
      countIn: s.countIn,
    })),
  );
  const zoom = timelineState((t) => sliderValue(t.viewEndFrame - t.viewStartFrame));

  useSessionKeys(
    {
      recording: m.recording,
      playing: m.playing,
      listening: m.listening,
      hasPunchRegion: m.hasPunchRegion,
      hasLoopRegion: m.hasLoopRegion,
      bridge,
    },
    sessionKeyHandlers,
  );

  return (
    <TransportBar
      bridge={bridge}
      {...m}
      zoom={zoom}
      onZoomChange={zoomFromSlider}
      onRewind={() => void rewind()}
      onPlayPause={() => void playPause()}
      onStop={() => void stopAndRewind()}
      onRecord={() => void toggleRecording()}
      onToggleLoop={() => void toggleLoopActive()}
      onTogglePunch={() => void togglePunchActive()}
      onToggleClick={() => void toggleClick()}
      onToggleCountIn={() => void toggleCountIn()}
      onTempoCommit={(bpm, numerator, denominator) => void commitTempo(bpm, numerator, denominator)}
    />
  );
}
