// The wheel over the timeline's canvases, and the width the ruler reports for every lane.

import { useEffect, type RefObject } from 'react';
import { setContainerWidth, wheelOnTimeline } from './viewActions';

/** Ctrl/Cmd + wheel zooms at the pointer, a plain wheel scrolls; the page itself does not move. */
export function useTimelineWheel(canvas: RefObject<HTMLCanvasElement | null>): void {
  useEffect(() => {
    const el = canvas.current;
    if (el === null) return;
    const onWheel = (e: WheelEvent): void => {
      e.preventDefault();
      wheelOnTimeline(e, e.clientX - el.getBoundingClientRect().left);
    };
    // Not passive, so the wheel can be kept from the page.
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [canvas]);
}

/** Keeps the timeline's width in pixels in step with this element's. */
export function useContainerWidth(canvas: RefObject<HTMLCanvasElement | null>): void {
  useEffect(() => {
    const el = canvas.current;
    if (el === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setContainerWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [canvas]);
}
