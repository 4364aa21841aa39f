// HTTP client for the project server. Every request of the interface to the
// project server goes through apiFetch.

import { getApiBase } from '../lib/apiBase';
import { navigateTo } from './navigation';
import { clearAuthToken, getAuthToken } from './token';

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/** The server answered with a status outside 2xx; `body` is its text. */
export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly status: number;
  readonly body: string;

  constructor(status: number, body: string) {
    super(body);
    this.status = status;
    this.body = body;
  }
}

/** The request never got an answer (server down, no network, refused by the webview). */
export class NetworkError extends Error {
  override readonly name = 'NetworkError';
  readonly url: string;

  constructor(url: string, cause: unknown) {
    super(`Could not reach the server (${url}): ${cause instanceof Error ? cause.message : String(cause)}`, {
      cause,
    });
    this.url = url;
  }
}

export const LOGIN_PATH = '/login';

type Listener = () => void;
const unauthorizedListeners = new Set<Listener>();

/** Called whenever the server rejects the stored token (after it has been removed). */
export function onUnauthorized(listener: Listener): () => void {
  unauthorizedListeners.add(listener);
  return () => unauthorizedListeners.delete(listener);
}

function signedOutByServer(): void {
  clearAuthToken();
  for (const listener of [...unauthorizedListeners]) {
    try {
      listener();
    } catch (err) {
      console.error('[client] sign-out listener failed:', err);
    }
  }
  navigateTo(LOGIN_PATH);
}

async function readBody(response: Response): Promise<string | null> {
  try {
    return await response.text();
  } catch {
    return null;
  }
}

/**
 * Sends one request to the project server: `path` is appended to the server
 * base, the stored token goes along as a bearer token and `body` (when given)
 * as JSON. Resolves to the parsed JSON answer, or undefined for 204 and empty
 * answers. A non-2xx answer rejects with ApiError (a 401 also signs the user
 * out); no answer at all rejects with NetworkError and changes nothing else.
 */
export async function apiFetch<T = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<T> {
  const url = getApiBase() + path;
  const headers: Record<string, string> = {};
  const token = getAuthToken();
  if (token !== null) headers['Authorization'] = `Bearer ${token}`;
  const init: RequestInit = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }

  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (err) {
    throw new NetworkError(url, err);
  }

  if (!response.ok) {
    const text = await readBody(response);
    if (response.status === 401) signedOutByServer();
    throw new ApiError(response.status, text ?? 'Unknown error');
  }
  if (response.status === 204) return undefined as T;
  const text = await readBody(response);
  if (text === null) throw new NetworkError(url, new Error('the answer was cut off'));
  if (text.trim() === '') return undefined as T;
  return JSON.parse(text) as T;
}

/** A short text for showing an error from apiFetch (or anything else) to the user. */
export function errorText(err: unknown, fallback = 'Something went wrong'): string {
  if (err instanceof ApiError || err instanceof NetworkError) return err.message.trim() || fallback;
  if (err instanceof Error && err.message.trim() !== '') return err.message;
  return fallback;
}
