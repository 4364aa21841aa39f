import { useEffect, useRef, useState } from 'react';

const SAVED_MS = 2000;

/** True for 2 s each time `savedAt` changes; not for the value it starts with. */
export function useSavedFlag(savedAt: number): boolean {
  const [shown, setShown] = useState(false);
  const seen = useRef(savedAt);

  useEffect(() => {
    if (savedAt === seen.current) return;
    seen.current = savedAt;
    setShown(true);
    const timer = setTimeout(() => setShown(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [savedAt]);

  return shown;
}
