import { useCallback, useEffect, useRef, useState } from 'react';
import { getTakeDownloadUrl } from '../../api/endpoints';
import type { VaultTake } from '../../api/types';

const ERROR_SHOWN_MS = 4000;

export interface TakePreview {
  /** The take playing, or being fetched to play. */
  activeId: string | null;
  error: string | null;
  toggle: (take: VaultTake) => void;
}

/**
 * Previews takes through one shared audio element, so only one plays at a
 * time. Toggling the active take stops it; toggling another switches to it.
 */
export function useTakePreview(): TakePreview {
  const audio = useRef<HTMLAudioElement | null>(null);
  // Each toggle takes a number; a slower fetch for an earlier toggle does not start playing.
  const request = useRef(0);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const element = useCallback((): HTMLAudioElement => {
    if (audio.current === null) {
      const el = new Audio();
      el.addEventListener('ended', () => setActiveId(null));
      audio.current = el;
    }
    return audio.current;
  }, []);

  const fail = useCallback((text: string) => {
    setActiveId(null);
    setError(text);
    clearTimeout(errorTimer.current);
    errorTimer.current = setTimeout(() => setError(null), ERROR_SHOWN_MS);
  }, []);

  const toggle = useCallback(
    (take: VaultTake) => {
      const mine = ++request.current;
      const el = element();
      el.pause();
      setError(null);
      if (activeId === take.id) {
        setActiveId(null);
        return;
      }
      setActiveId(take.id);
      void (async () => {
        try {
          const { download_url: url } = await getTakeDownloadUrl(take.id, 'opus');
          if (mine !== request.current) return;
          el.src = url;
          await el.play();
        } catch (err) {
          if (mine !== request.current) return;
          console.error(`Failed to preview ${take.track_name}:`, err);
          fail(`Could not play ${take.track_name}`);
        }
      })();
    },
    [activeId, element, fail],
  );

  useEffect(
    () => () => {
      request.current++;
      clearTimeout(errorTimer.current);
      if (audio.current !== null) {
        audio.current.pause();
        audio.current.removeAttribute('src');
      }
    },
    [],
  );

  return { activeId, error, toggle };
}
