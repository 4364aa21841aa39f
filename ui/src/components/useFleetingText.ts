// A text shown for a while: it goes by itself `ms` after it was set, or when set to null.

import { useEffect, useState } from 'react';

export function useFleetingText(ms: number): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (text === null) return;
    const timer = setTimeout(() => setText(null), ms);
    return () => clearTimeout(timer);
  }, [text, ms]);
  return [text, setText];
}
