import { type ReactNode, useEffect } from 'react';
import { type AuthState, useAuthStore } from './store';

// Start-up runs once per start-up promise, even when effects run twice.
const started = new WeakSet<Promise<unknown>>();

interface Props {
  /** Settles once the server base and configuration are known; confirmation waits for it. */
  ready?: Promise<unknown>;
  children: ReactNode;
}

/** Confirms the stored sign-in at start-up and makes the result available through useAuth. */
export function AuthProvider({ ready, children }: Props) {
  useEffect(() => {
    if (ready !== undefined && started.has(ready)) return;
    const start = ready ?? Promise.resolve();
    if (ready !== undefined) started.add(ready);
    const run = () => void useAuthStore.getState().initAuth();
    start.then(run, run);
  }, [ready]);
  return <>{children}</>;
}

/** The signed-in user and the sign-in actions. */
export function useAuth(): AuthState {
  return useAuthStore();
}
