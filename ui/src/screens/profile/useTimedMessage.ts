import { useCallback, useEffect, useRef, useState } from 'react';

/** A message that clears itself after a while; showing another restarts the clock. */
export function useTimedMessage(): [text: string | null, show: (text: string, ms: number) => void, clear: () => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => stop, []);

  const show = useCallback((next: string, ms: number) => {
    stop();
    setText(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setText(null);
    }, ms);
  }, []);

  const clear = useCallback(() => {
    stop();
    setText(null);
  }, []);

  return [text, show, clear];
}
