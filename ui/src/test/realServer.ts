/// <reference types="node" />
// A real vorlane-server on loopback, started with an empty data folder for a test file.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, vi } from 'vitest';

// The build's server: named by the test run (ctest sets it), else the default build folder's.
const SERVER = process.env['VORLANE_SERVER_PATH'] ?? resolve(__dirname, '../../../build/server/vorlane-server');

/** True when there is no server to run, so the files using one skip. */
export const noServer = !existsSync(SERVER) && process.env['VORLANE_SERVER_PATH'] === undefined;

export interface RunningServer {
  base: string;
  stop: () => Promise<void>;
}

/** Starts the server and resolves with its address once it says it is listening. */
export function startServer(dirPrefix: string): Promise<RunningServer> {
  const dataDir = mkdtempSync(join(tmpdir(), dirPrefix));
  const proc = spawn(SERVER, ['--data', dataDir, '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      await new Promise<void>((done) => {
        proc.once('exit', () => done());
        proc.kill('SIGTERM');
      });
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  const started = new Promise<string>((done, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${seen}`)), 15000);
    const onData = (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
      if (match?.[1] !== undefined) {
        clearTimeout(timer);
        done(match[1]);
      }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('exit', (code) => fail(new Error(`server exited with ${String(code)}:\n${seen}`)));
  });
  return started.then(
    (base) => ({ base, stop }),
    // A server that never came up is still stopped and its folder removed.
    async (err: unknown) => {
      await stop();
      throw err;
    },
  );
}

/**
 * Runs a server for the enclosing describe block and points the app at it
 * (through the stored override) before its tests; `base` is its address.
 */
export function useRealServer(dirPrefix: string): { readonly base: string } {
  const state = { base: '' };
  let server: RunningServer | null = null;
  beforeAll(async () => {
    server = await startServer(dirPrefix);
    state.base = server.base;
    localStorage.clear();
    localStorage.setItem('api_url_override', server.base);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { initApiBase } = await import('../lib/apiBase');
    await initApiBase();
  }, 20000);
  afterAll(async () => {
    await server?.stop();
    localStorage.clear();
  });
  return state;
}
