// Who is signed in. Driven by start-up, the sign-in screen, sign-out and any
// 401 from the project server.

import { create } from 'zustand';
import { NetworkError, onUnauthorized } from '../api/client';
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
  /** Confirms the stored token with the authentication service. */
  initAuth: () => Promise<void>;
  /** Rejects with the service's error when the sign-in fails. */
  signIn: (email: string, password: string) => Promise<void>;
  /** Creates the account, then signs in with it. */
  signUp: (email: string, password: string, displayName: string) => Promise<void>;
  signOut: () => void;
}

const signedOut = { user: null, isAuthenticated: false, isLoading: false, error: null } as const;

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
      set({ user, isAuthenticated: true, isLoading: false, error: null });
    } catch (err) {
      if (mine !== generation) return;
      if (isRejectedToken(err)) {
        clearAuthToken();
        set(signedOut);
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
    set({ user, isAuthenticated: true, isLoading: false, error: null });
  },

  signUp: async (email, password, displayName) => {
    await signUpRequest(email, password, displayName);
    await useAuthStore.getState().signIn(email, password);
  },

  signOut: () => {
    generation++;
    const token = getAuthToken();
    clearAuthToken();
    set(signedOut);
    if (token !== null) void revokeToken(token);
  },
}));

// The project server rejected the token: apiFetch has removed it already.
onUnauthorized(() => {
  generation++;
  useAuthStore.setState(signedOut);
});
