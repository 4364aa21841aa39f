import { useEffect, useRef } from 'react';
import { keyPressOf, type SessionKeyAction, type SessionKeyState, sessionKeyAction } from './keys';

export type SessionKeyHandlers = Record<SessionKeyAction, () => void>;

/**
 * Runs the session's keyboard shortcuts from the window while mounted. A key that a
 * control has already handled, or one pressed inside an open dialog, is left alone.
 */
export function useSessionKeys(state: SessionKeyState, handlers: SessionKeyHandlers): void {
  const latest = useRef({ state, handlers });
  latest.current = { state, handlers };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (event.target instanceof Element && event.target.closest('[aria-modal="true"]') !== null) return;
      const action = sessionKeyAction(keyPressOf(event), latest.current.state);
      if (action === null) return;
      event.preventDefault();
      latest.current.handlers[action]();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
