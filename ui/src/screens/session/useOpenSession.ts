// Opening the project's session while the screen is mounted, and leaving it afterwards.

import { useEffect, useState } from 'react';
import { ApiError, errorText } from '../../api/client';
import { audioState, bindSessionPorts, leaveSession, openSession } from '../../session/store';
import { livePorts } from './livePorts';

export type SessionPhase = { status: 'loading' } | { status: 'ready' } | { status: 'failed'; error: string };

// Leavings run one after another, and an opening waits for the last one: a screen opened
// again at once must not have its listeners or talkback room taken by the previous leaving.
let leaving: Promise<void> = Promise.resolve();

function openFailure(err: unknown): string {
  if (err instanceof ApiError && (err.status === 404 || err.status === 403)) return 'This project could not be found.';
  return errorText(err, 'This project could not be opened.');
}

/**
 * Opens the session of `projectId` on mount and leaves it on unmount. Ready as soon as the
 * engine runs for the project (the rest of the opening fills the screen in), or when the
 * opening ends without the native side.
 */
export function useOpenSession(projectId: string): SessionPhase {
  const [phase, setPhase] = useState<SessionPhase>({ status: 'loading' });

  useEffect(() => {
    bindSessionPorts(livePorts);
    let mounted = true;
    let opened = false;
    let left = false;
    const leave = () => {
      if (!opened || left) return;
      left = true;
      leaving = leaving.then(leaveSession).catch((err: unknown) => console.error('[session] leaving failed:', err));
    };
    const ready = () => setPhase((now) => (now.status === 'loading' ? { status: 'ready' } : now));
    const stopWatching = audioState.subscribe((now, before) => {
      if (now.initialized && !before.initialized && now.projectId === projectId) ready();
    });

    void leaving.then(async () => {
      if (!mounted) return;
      opened = true;
      try {
        await openSession(projectId);
        if (mounted) ready();
      } catch (err) {
        console.error('[session] opening the project failed:', err);
        leave();
        if (mounted) setPhase({ status: 'failed', error: openFailure(err) });
      }
    });

    return () => {
      mounted = false;
      stopWatching();
      leave();
    };
  }, [projectId]);

  return phase;
}
