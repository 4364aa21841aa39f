// Where the project server is, and what it says about itself at GET /config.

import { hasNative, invoke } from './native';

/** Used when neither the stored override nor the native side names a server. */
export const DEV_API_BASE = 'http://127.0.0.1:47800';

export const API_URL_OVERRIDE_KEY = 'api_url_override';

let apiBase: string = DEV_API_BASE;
let serverConfig: unknown = null;

function storedOverride(): string | null {
  try {
    const value = window.localStorage.getItem(API_URL_OVERRIDE_KEY);
    return value !== null && value.trim() !== '' ? value.trim() : null;
  } catch {
    return null; // storage can be unavailable; that is the same as no override
  }
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

async function resolveApiBase(): Promise<string> {
  const override = storedOverride();
  if (override !== null) return override;
  if (hasNative()) {
    try {
      const url = await invoke<unknown>('get_api_url');
      if (typeof url === 'string' && url.trim() !== '') return url.trim();
      console.log('[client] get_api_url gave no address, using the development server:', url);
    } catch (err) {
      console.log('[client] get_api_url failed, using the development server:', err);
    }
  }
  return DEV_API_BASE;
}

/**
 * Chooses the server base (stored override, else the native setting, else the
 * development address) and loads the server's configuration. A server that
 * cannot be reached is logged, not thrown: the interface still starts.
 */
export async function initApiBase(): Promise<string> {
  apiBase = withoutTrailingSlash(await resolveApiBase());
  serverConfig = null;
  try {
    const response = await fetch(`${apiBase}/config`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const config: unknown = await response.json();
    serverConfig = config;
    console.log('[client] server config loaded:', config);
  } catch (err) {
    console.log('[client] failed to fetch /config:', err);
  }
  return apiBase;
}

/** The server base chosen by the last initApiBase (the development address before it). */
export function getApiBase(): string {
  return apiBase;
}

/** The JSON of the server's /config, or null when it has not been loaded. */
export function getServerConfig(): unknown {
  return serverConfig;
}
