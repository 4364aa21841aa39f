import { useEffect, useRef } from 'react';
import { type MeterFrame, onMeterFrame } from './meterLoop';

/** Left and right peaks 0..1, and the held peak when the meter keeps one. */
export interface MeterReading {
  left: number;
  right: number;
  hold?: number;
}

const FLOOR_DB = -60;
const YELLOW_DB = -12;
const RED_DB = -3;

/** Where a linear peak sits on the meter's dB scale, 0 at −60 dB and 1 at 0 dB. */
export function meterHeight(peak: number): number {
  if (!(peak > 0)) return 0;
  const db = 20 * Math.log10(peak);
  return Math.min(1, Math.max(0, (db - FLOOR_DB) / -FLOOR_DB));
}

interface Colours {
  low: string;
  mid: string;
  high: string;
  hold: string;
  back: string;
}

function coloursOf(canvas: HTMLCanvasElement): Colours {
  const style = getComputedStyle(canvas);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    low: read('--meter-low', '#46a758'),
    mid: read('--meter-mid', '#f5d90a'),
    high: read('--meter-high', '#e5484d'),
    hold: read('--text', '#e4e7ec'),
    back: read('--bg-sunken', '#101216'),
  };
}

function drawBar(ctx: CanvasRenderingContext2D, c: Colours, x: number, width: number, height: number, peak: number): void {
  const top = height * (1 - meterHeight(peak));
  const yellowAt = height * (1 - meterHeight(10 ** (YELLOW_DB / 20)));
  const redAt = height * (1 - meterHeight(10 ** (RED_DB / 20)));
  const band = (from: number, to: number, colour: string) => {
    const start = Math.max(top, from);
    if (to <= start) return;
    ctx.fillStyle = colour;
    ctx.fillRect(x, start, width, to - start);
  };
  band(yellowAt, height, c.low);
  band(redAt, yellowAt, c.mid);
  band(0, redAt, c.high);
}

/** A stereo peak meter, redrawn every animation frame from what `read` finds in the stores. */
export function MeterCanvas({ read, className }: { read: (frame: MeterFrame) => MeterReading; className?: string | undefined }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const reader = useRef(read);
  reader.current = read;

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d') ?? null;
    if (el === null || ctx === null) return;
    const colours = coloursOf(el);
    let last = '';
    return onMeterFrame((frame) => {
      const reading = reader.current(frame);
      const width = Math.max(1, Math.round(el.clientWidth * devicePixelRatio));
      const height = Math.max(1, Math.round(el.clientHeight * devicePixelRatio));
      // Nothing changed: leave the pixels as they are.
      const key = `${reading.left},${reading.right},${reading.hold ?? ''},${width},${height}`;
      if (key === last) return;
      last = key;
      if (el.width !== width) el.width = width;
      if (el.height !== height) el.height = height;
      ctx.fillStyle = colours.back;
      ctx.fillRect(0, 0, width, height);
      const gap = Math.max(1, Math.round(width / 10));
      const bar = (width - gap) / 2;
      drawBar(ctx, colours, 0, bar, height, reading.left);
      drawBar(ctx, colours, bar + gap, bar, height, reading.right);
      if (reading.hold !== undefined && reading.hold > 0) {
        ctx.fillStyle = colours.hold;
        ctx.fillRect(0, height * (1 - meterHeight(reading.hold)), width, Math.max(1, devicePixelRatio));
      }
    });
  }, []);

  return <canvas ref={canvas} className={className} aria-hidden="true" />;
}
