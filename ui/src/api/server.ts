// Choosing another project server from the interface.

import { API_URL_OVERRIDE_KEY, getApiBase, initApiBase } from '../lib/apiBase';

export type ServerAddressCheck = { ok: true; address: string } | { ok: false; error: string };

/**
 * Cleans a typed server address: trimmed, without trailing slashes, http or
 * https only, no user name, query or fragment.
 */
export function normalizeServerAddress(input: string): ServerAddressCheck {
  const text = input.trim();
  if (text === '') return { ok: false, error: "Enter the server's address" };
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, error: 'The address must start with http:// or https://' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { ok: false, error: 'The address must start with http:// or https://' };
  }
  if (url.username !== '' || url.password !== '') {
    return { ok: false, error: 'The address cannot hold a user name or password' };
  }
  if (url.search !== '' || url.hash !== '' || /[?#]/.test(text)) {
    return { ok: false, error: 'The address cannot hold "?" or "#"' };
  }
  return { ok: true, address: `${url.protocol}//${url.host}${url.pathname}`.replace(/\/+$/, '') };
}

async function checkConfig(address: string): Promise<string | null> {
  let response: Response;
  try {
    response = await fetch(`${address}/config`);
  } catch (err) {
    return `Could not reach ${address}: ${err instanceof Error ? err.message : String(err)}`;
  }
  if (!response.ok) return `${address} answered ${response.status} to /config: it is not a Vorlane server`;
  let config: unknown;
  try {
    config = await response.json();
  } catch {
    return `${address} is not a Vorlane server: its /config is not JSON`;
  }
  if (config === null || typeof config !== 'object' || Array.isArray(config)) {
    return `${address} is not a Vorlane server: its /config is not an object`;
  }
  return null;
}

export type ServerChange = { ok: true; base: string } | { ok: false; error: string };

/**
 * Switches to the server at `input` once its GET /config answers with a JSON
 * object: the address is stored as the override and the base is resolved
 * again. On any failure the current server stays in use.
 */
export async function changeServer(input: string): Promise<ServerChange> {
  const checked = normalizeServerAddress(input);
  if (!checked.ok) return checked;
  const problem = await checkConfig(checked.address);
  if (problem !== null) return { ok: false, error: problem };
  try {
    window.localStorage.setItem(API_URL_OVERRIDE_KEY, checked.address);
  } catch (err) {
    return { ok: false, error: `The address could not be saved: ${String(err)}` };
  }
  await initApiBase();
  return { ok: true, base: getApiBase() };
}
