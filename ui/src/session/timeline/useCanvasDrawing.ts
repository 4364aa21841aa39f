// Draws a canvas on the next animation frame whenever its inputs change, or on every frame
// while `continuous` (a recording region growing with the playhead).

import { useEffect, type RefObject } from 'react';

export type Draw = (ctx: CanvasRenderingContext2D, width: number, height: number) => void;

/** Sizes the backing store to the element's box and the device's pixel ratio. */
function prepare(canvas: HTMLCanvasElement, fallbackWidth: number): { ctx: CanvasRenderingContext2D; width: number; height: number } | null {
  const ctx = canvas.getContext('2d');
  if (ctx === null) return null;
  const width = canvas.clientWidth > 0 ? canvas.clientWidth : fallbackWidth;
  const height = canvas.clientHeight > 0 ? canvas.clientHeight : canvas.height;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  ctx.setTransform?.(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect?.(0, 0, width, height);
  return { ctx, width, height };
}

export function useCanvasDrawing(
  canvas: RefObject<HTMLCanvasElement | null>,
  draw: Draw,
  fallbackWidth: number,
  continuous: boolean,
): void {
  useEffect(() => {
    let handle: number | null = null;
    const frame = () => {
      handle = continuous ? requestAnimationFrame(frame) : null;
      const el = canvas.current;
      const ready = el === null ? null : prepare(el, fallbackWidth);
      if (ready !== null) draw(ready.ctx, ready.width, ready.height);
    };
    handle = requestAnimationFrame(frame);
    return () => {
      if (handle !== null) cancelAnimationFrame(handle);
    };
  }, [canvas, draw, fallbackWidth, continuous]);
}
