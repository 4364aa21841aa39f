// Exposes the bridge to WebDriver tests as window.vorlaneTest. Everything a
// test calls answers with plain data and never rejects, so an executed script
// always has something to return.

import { hasNative, invoke, listen, onBeforeQuit } from '../src/lib/bridge';

export type InvokeOutcome = { ok: unknown } | { error: string };

export interface VorlaneTest {
  hasNative(): boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  /** Starts recording the payloads of `event` into `received[event]`, in arrival order. */
  listen(event: string): void;
  receivedCount(event: string): number;
  received: Record<string, unknown[]>;
  /** Counts 10 ms timer ticks since load: it keeps rising while the page is not blocked. */
  ticks: number;
  /** The longest time seen between two timer ticks, in ms. */
  maxTickGapMs: number;
  /**
   * Registers the before-quit hook, replacing an earlier one: it counts
   * itself in `beforeQuitCalls`, then runs `cmds` in order, each after the previous has answered.
   */
  installBeforeQuit(cmds: Array<[string, Record<string, unknown>]>): void;
  beforeQuitCalls: number;
  /** The outcomes of the commands the before-quit hook ran, in order. */
  beforeQuitResults: InvokeOutcome[];
}

declare global {
  interface Window {
    vorlaneTest?: VorlaneTest;
    inlineScriptRan?: boolean;
  }
}

async function settle(cmd: string, args: Record<string, unknown> = {}): Promise<InvokeOutcome> {
  try {
    return { ok: await invoke<unknown>(cmd, args) };
  } catch (err) {
    return { error: typeof err === 'string' ? err : String(err) };
  }
}

const listening = new Set<string>();
let removeBeforeQuit: (() => void) | null = null;

const vorlaneTest: VorlaneTest = {
  hasNative,
  invoke: settle,
  listen(event) {
    vorlaneTest.received[event] ??= [];
    if (listening.has(event)) return;
    listening.add(event);
    listen<unknown>(event, (payload) => {
      (vorlaneTest.received[event] ??= []).push(payload);
    });
  },
  receivedCount(event) {
    return vorlaneTest.received[event]?.length ?? 0;
  },
  received: {},
  ticks: 0,
  maxTickGapMs: 0,
  installBeforeQuit(cmds) {
    removeBeforeQuit?.();
    const plan = cmds.map(([cmd, args]) => [cmd, { ...args }] as const);
    removeBeforeQuit = onBeforeQuit(async () => {
      vorlaneTest.beforeQuitCalls += 1;
      for (const [cmd, args] of plan) {
        const outcome = await settle(cmd, args);
        vorlaneTest.beforeQuitResults.push(outcome);
        // The window is gone once the hook ends: its log line is what a test can still read.
        console.log(`[bridge-test] before quit: ${cmd} ${JSON.stringify(outcome)}`);
      }
    });
  },
  beforeQuitCalls: 0,
  beforeQuitResults: [],
};

let lastTick = performance.now();
setInterval(() => {
  const now = performance.now();
  vorlaneTest.maxTickGapMs = Math.max(vorlaneTest.maxTickGapMs, now - lastTick);
  lastTick = now;
  vorlaneTest.ticks += 1;
}, 10);

window.vorlaneTest = vorlaneTest;
