// Where the sign-in screen sends the user afterwards.

export const DEFAULT_AFTER_SIGN_IN = '/projects';

/**
 * `redirect` when it is a path inside the interface ("/..."), else the
 * project list. Anything that could leave the interface ("//host",
 * "/\host", "https://...") or lead back to the sign-in screen is ignored.
 */
export function redirectAfterSignIn(redirect: string | null | undefined): string {
  if (redirect === null || redirect === undefined) return DEFAULT_AFTER_SIGN_IN;
  if (!redirect.startsWith('/') || redirect.startsWith('//') || redirect.startsWith('/\\')) return DEFAULT_AFTER_SIGN_IN;
  if (/[\u0000-\u001f\u007f\\]/.test(redirect)) return DEFAULT_AFTER_SIGN_IN;
  if (redirect === '/login' || redirect.startsWith('/login?') || redirect.startsWith('/login#')) return DEFAULT_AFTER_SIGN_IN;
  return redirect;
}

/** The sign-in address for someone who was turned away from `path`. */
export function loginPathFor(path: string): string {
  if (path === '/' || path === '/projects' || path.startsWith('/login')) return '/login';
  return `/login?redirect=${encodeURIComponent(path)}`;
}
