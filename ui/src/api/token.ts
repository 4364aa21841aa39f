// The signed-in user's bearer token, kept in the webview's local storage.

export const AUTH_TOKEN_KEY = 'auth_token';

export function getAuthToken(): string | null {
  try {
    const token = window.localStorage.getItem(AUTH_TOKEN_KEY);
    return token !== null && token !== '' ? token : null;
  } catch {
    return null; // storage unavailable: nobody is signed in
  }
}

export function setAuthToken(token: string): void {
  window.localStorage.setItem(AUTH_TOKEN_KEY, token);
}

export function clearAuthToken(): void {
  try {
    window.localStorage.removeItem(AUTH_TOKEN_KEY);
  } catch {
    // nothing stored that could be removed
  }
}
