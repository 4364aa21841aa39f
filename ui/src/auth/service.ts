// Client of the authentication service: sign-up, sign-in, current user, sign-out.

import { NetworkError } from '../api/client';
import { getApiBase, getServerConfig } from '../lib/apiBase';

export interface AuthUser {
  id: string;
  email: string;
  user_metadata?: { display_name?: string | null } | null;
}

/** The service refused a request; `message` is its text, ready to show. */
export class AuthError extends Error {
  override readonly name = 'AuthError';
  readonly status: number;
  /** The service said the token itself is bad (some services answer 403 for that). */
  tokenRejected = false;

  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

function saysTokenInvalid(body: string): boolean {
  return /\b(jwt|token)\b/i.test(body) && /\b(invalid|expired|bad|malformed|revoked)\b/i.test(body);
}

/** Longest error text taken over from the service. */
const MAX_MESSAGE = 500;

function configuredAuthUrl(): string | null {
  const config = getServerConfig();
  if (config === null || typeof config !== 'object') return null;
  const value = (config as { auth_url?: unknown }).auth_url;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const url = value.trim().replace(/\/+$/, '');
  if (!/^https?:\/\/[^/]/i.test(url)) {
    console.warn('[auth] ignoring an auth_url that is not an http(s) address:', value);
    return null;
  }
  return url;
}

/** The service's base: the server configuration's `auth_url` when set, else `{server base}/auth`. */
export function getAuthBase(): string {
  return configuredAuthUrl() ?? `${getApiBase()}/auth`;
}

/**
 * The text of a failed answer: the body as it stands, or the message field of
 * a JSON error body; `fallback` when there is nothing readable.
 */
async function failureText(response: Response, fallback: string): Promise<string> {
  let text: string;
  try {
    text = (await response.text()).trim();
  } catch {
    return fallback;
  }
  if (text === '') return fallback;
  if (text.startsWith('{')) {
    try {
      const body = JSON.parse(text) as Record<string, unknown>;
      for (const key of ['msg', 'message', 'error_description', 'error']) {
        const value = body[key];
        if (typeof value === 'string' && value.trim() !== '') return value.trim().slice(0, MAX_MESSAGE);
      }
    } catch {
      // not JSON after all: shown as text
    }
  }
  return text.length > MAX_MESSAGE ? `${text.slice(0, MAX_MESSAGE)}…` : text;
}

async function send(path: string, init: RequestInit): Promise<Response> {
  const url = getAuthBase() + path;
  try {
    return await fetch(url, init);
  } catch (err) {
    throw new NetworkError(url, err);
  }
}

function postJson(path: string, body: unknown): Promise<Response> {
  return send(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

export async function signUpRequest(email: string, password: string, displayName: string): Promise<void> {
  const name = displayName.trim();
  const response = await postJson('/signup', { email, password, data: name === '' ? {} : { display_name: name } });
  if (!response.ok) throw new AuthError(response.status, await failureText(response, 'Signup failed'));
}

/** Answers the new access token. */
export async function signInRequest(email: string, password: string): Promise<string> {
  const response = await postJson('/token?grant_type=password', { email, password });
  if (!response.ok) throw new AuthError(response.status, await failureText(response, 'Login failed'));
  const body = (await response.json().catch(() => null)) as { access_token?: unknown } | null;
  const token = body?.access_token;
  if (typeof token !== 'string' || token === '') throw new AuthError(response.status, 'Login failed');
  return token;
}

export async function fetchUser(token: string): Promise<AuthUser> {
  const response = await send('/user', { headers: { Authorization: `Bearer ${token}` } });
  if (!response.ok) {
    const error = new AuthError(response.status, 'Failed to get user');
    if (response.status === 403) error.tokenRejected = saysTokenInvalid(await response.text().catch(() => ''));
    throw error;
  }
  const user = (await response.json().catch(() => null)) as Partial<AuthUser> | null;
  if (user === null || typeof user.id !== 'string' || user.id === '') {
    throw new AuthError(response.status, 'Failed to get user');
  }
  return { id: user.id, email: typeof user.email === 'string' ? user.email : '', user_metadata: user.user_metadata ?? null };
}

/** Asks the service to revoke `token`; failures do not matter, the token is forgotten either way. */
export async function revokeToken(token: string): Promise<void> {
  try {
    await send('/logout', { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  } catch {
    // offline: the token stays valid on the server until it expires
  }
}

/** True when the service says the token is not (or no longer) valid. */
export function isRejectedToken(err: unknown): boolean {
  return err instanceof AuthError && (err.status === 401 || err.tokenRejected);
}

export function displayName(user: AuthUser | null): string {
  const name = user?.user_metadata?.display_name;
  if (typeof name === 'string' && name.trim() !== '') return name;
  return user?.email.split('@')[0] ?? '';
}
