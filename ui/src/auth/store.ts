// Who is signed in. Driven by start-up, the sign-in screen, sign-out and any
// 401 from the project server.

import { create } from 'zustand';
import { NetworkError, onUnauthorized } from '../api/client';
import { forgetLastSeen } from '../api/lastSeen';
import { clearAuthToken, getAuthToken, setAuthToken } from '../api/token';
import {
  type AuthUser,
  fetchUser,
  getAuthBase,
  isRejectedToken,
  revokeToken,
  signInRequest,
  signUpRequest,
} from './service';

export interface AuthState {
  user: AuthUser | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  /**
   * Why a stored sign-in could not be confirmed (the server was unreachable
   * or failed); the token is kept, so trying again may succeed.
   */
  error: string | null;
  /**
   * Signed in as the user this machine last confirmed, because the service could not be
   * reached at start-up; the server still judges the token on every request.
   */
  offline: boolean;
  /** Confirms the stored token with the authentication service. */
  initAuth: () => Promise<void>;
  /** Rejects with the service's error when the sign-in fails. */
  signIn: (email: string, password: string) => Promise<void>;
  /** Creates the account, then signs in with it. */
  signUp: (email: string, password: string, displayName: string) => Promise<void>;
  signOut: () => void;
}

const signedOut = { user: null, isAuthenticated: false, isLoading: false, error: null, offline: false } as const;

// Who the stored token last belonged to, so that the application can open without the server.
const SIGNED_IN_USER_KEY = 'vorlane.signedInUser';

function keepSignedInUser(user: AuthUser | null): void {
  try {
    if (user === null) window.localStorage.removeItem(SIGNED_IN_USER_KEY);
    else window.localStorage.setItem(SIGNED_IN_USER_KEY, JSON.stringify(user));
  } catch (err) {
    console.warn('[auth] could not keep the signed-in user:', err);
  }
}

function lastSignedInUser(): AuthUser | null {
  try {
    const value: unknown = JSON.parse(window.localStorage.getItem(SIGNED_IN_USER_KEY) ?? 'null');
    if (typeof value !== 'object' || value === null) return null;
    const user = value as Partial<AuthUser>;
    if (typeof user.id !== 'string' || user.id === '' || typeof user.email !== 'string') return null;
    return { id: user.id, email: user.email, user_metadata: user.user_metadata ?? null };
  } catch {
    return null;
  }
}

/** Forgets the sign-in and every copy kept for working without the server. */
function forgetSignIn(): void {
  clearAuthToken();
  keepSignedInUser(null);
  forgetLastSeen();
}

// Each sign-in, sign-out or confirmation takes a new number; a slower,
// older one finishing later does not overwrite what a newer one decided.
let generation = 0;

function unconfirmedText(err: unknown): string {
  if (err instanceof NetworkError) {
    return `Could not reach the server at ${getAuthBase()} to confirm your sign-in. Check the connection or the server address, then try again.`;
  }
  const status = err instanceof Error && 'status' in err ? ` (${String(err.status)})` : '';
  return `The server could not confirm your sign-in${status}. Try again in a moment.`;
}

export const useAuthStore = create<AuthState>()((set) => ({
  user: null,
  isAuthenticated: false,
  isLoading: true,
  error: null,
  offline: false,

  initAuth: async () => {
    const mine = ++generation;
    const token = getAuthToken();
    if (token === null) {
      set(signedOut);
      return;
    }
    set({ isLoading: true, error: null });
    try {
      const user = await fetchUser(token);
      if (mine !== generation) return;
      keepSignedInUser(user);
      set({ user, isAuthenticated: true, isLoading: false, error: null, offline: false });
    } catch (err) {
      if (mine !== generation) return;
      const known = err instanceof NetworkError ? lastSignedInUser() : null;
      if (isRejectedToken(err)) {
        forgetSignIn();
        set(signedOut);
      } else if (known !== null) {
        console.log('[auth] the server cannot be reached; working offline as the last signed-in user');
        set({ user: known, isAuthenticated: true, isLoading: false, error: null, offline: true });
      } else {
        console.log('[auth] could not confirm the stored sign-in:', err);
        set({ user: null, isAuthenticated: false, isLoading: false, error: unconfirmedText(err) });
      }
    }
  },

  signIn: async (email, password) => {
    const mine = ++generation;
    const token = await signInRequest(email, password);
    setAuthToken(token);
    const user = await fetchUser(token);
    if (mine !== generation) return;
    keepSignedInUser(user);
    set({ user, isAuthenticated: true, isLoading: false, error: null, offline: false });
  },

  signUp: async (email, password, displayName) => {
    await signUpRequest(email, password, displayName);
    await useAuthStore.getState().signIn(email, password);
  },

  signOut: () => {
    generation++;
    const token = getAuthToken();
    forgetSignIn();
    set(signedOut);
    if (token !== null) void revokeToken(token);
  },
}));

// The project server rejected the token: apiFetch has removed it already.
onUnauthorized(() => {
  generation++;
  forgetSignIn();
  useAuthStore.setState(signedOut);
});
