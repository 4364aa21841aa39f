// Listening to takes in the vault: one audio element for the screen, so starting a take
// stops the one before.

import { useCallback, useEffect, useRef, useState } from 'react';
import { getTakeDownloadUrl } from '../../api/endpoints';

export interface Preview {
  /** The take playing or being fetched, if any. */
  activeId: string | null;
  /** The take whose preview failed last, with a short reason. */
  error: { takeId: string; message: string } | null;
  toggle: (takeId: string) => void;
}

export function usePreview(): Preview {
  const audioRef = useRef<HTMLAudioElement | null>(null);
  // Each press takes a number; an answer for an older press is ignored.
  const request = useRef(0);
  const activeRef = useRef<string | null>(null);
  const [activeId, setActive] = useState<string | null>(null);
  const [error, setError] = useState<Preview['error']>(null);

  const activate = useCallback((takeId: string | null) => {
    activeRef.current = takeId;
    setActive(takeId);
  }, []);

  const audio = useCallback((): HTMLAudioElement => {
    if (audioRef.current !== null) return audioRef.current;
    const element = new Audio();
    element.preload = 'auto';
    element.addEventListener('ended', () => activate(null));
    element.addEventListener('error', () => {
      const takeId = activeRef.current;
      if (takeId === null || !element.hasAttribute('src')) return;
      request.current += 1;
      activate(null);
      setError({ takeId, message: 'Could not play this take' });
    });
    audioRef.current = element;
    return element;
  }, [activate]);

  const toggle = useCallback(
    (takeId: string) => {
      const element = audio();
      const mine = ++request.current;
      element.pause();
      if (activeRef.current === takeId) {
        activate(null);
        return;
      }
      activate(takeId);
      setError(null);
      void (async () => {
        try {
          const { download_url: url } = await getTakeDownloadUrl(takeId, 'opus');
          if (mine !== request.current) return;
          element.src = url;
          await element.play();
        } catch (err) {
          if (mine !== request.current) return;
          console.log('[vault] preview failed:', err);
          activate(null);
          setError({ takeId, message: 'Could not play this take' });
        }
      })();
    },
    [audio, activate],
  );

  useEffect(
    () => () => {
      request.current += 1;
      const element = audioRef.current;
      if (element !== null) {
        element.pause();
        element.removeAttribute('src');
      }
    },
    [],
  );

  return { activeId, error, toggle };
}
