// Rendering and driving screens in jsdom, and a stand-in for the project server.

import { act, type ReactNode, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { vi } from 'vitest';
import { useAuthStore } from '../../auth/store';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

let container: HTMLDivElement | null = null;
let root: Root | null = null;

export function mount(): HTMLDivElement {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  return container;
}

export function unmount(): void {
  const r = root;
  if (r !== null) act(() => r.unmount());
  container?.remove();
  document.body.replaceChildren();
  root = null;
  container = null;
}

export function signInAs(id: string, name = 'Ann'): void {
  useAuthStore.setState({
    user: { id, email: `${id}@example.org`, user_metadata: { display_name: name } },
    isAuthenticated: true,
    isLoading: false,
    error: null,
  });
}

function Landed() {
  const location = useLocation();
  return <p data-testid="landed">{location.pathname}</p>;
}

/** Renders `routes` at `path`, in strict mode as the app does; any other address shows where the screen went. */
export async function renderAt(path: string, routes: ReactNode): Promise<void> {
  const r = root;
  if (r === null) throw new Error('mount() first');
  await act(async () => {
    r.render(
      <StrictMode>
        <MemoryRouter initialEntries={[path]}>
          <Routes>
            {routes}
            <Route path="*" element={<Landed />} />
          </Routes>
        </MemoryRouter>
      </StrictMode>,
    );
  });
  await settle();
}

/** Lets pending answers arrive and the screen update. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
      else await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

/** Retries `assertion` while the screen settles, for work that takes longer than a few ticks (loading a module). */
export async function eventually(assertion: () => void, attempts = 50): Promise<void> {
  for (let i = 1; ; i++) {
    try {
      assertion();
      return;
    } catch (err) {
      if (i >= attempts) throw err;
      await settle();
    }
  }
}

export const landed = (): string | null => document.querySelector('[data-testid="landed"]')?.textContent ?? null;

/** Dialogs render beside the screen, so lookups search the whole document. */
export const all = <T extends Element = HTMLElement>(selector: string): T[] => [...document.querySelectorAll<T>(selector)];

export const text = (): string => document.body.textContent ?? '';

/** An element's text as a screen reader gets it: without what is hidden from one. */
export function readable(el: Element | null | undefined): string {
  if (el === null || el === undefined) return '';
  const copy = el.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return copy.textContent ?? '';
}

/** A control by its label text or aria-label. */
export function field<T extends HTMLElement = HTMLInputElement>(name: string): T {
  const label = all<HTMLLabelElement>('label').find((l) => l.textContent?.trim() === name);
  const el =
    (label !== undefined && label.htmlFor !== '' ? document.getElementById(label.htmlFor) : null) ??
    label?.querySelector('input') ??
    all(`[aria-label]`).find((el) => el.getAttribute('aria-label') === name) ?? null;
  if (el === null) throw new Error(`no field "${name}"`);
  return el as T;
}

/** A button by its exact text or aria-label; an open dialog's own buttons come first, as the page behind it is out of reach. */
export function button(name: string): HTMLButtonElement {
  const named = (b: HTMLButtonElement) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name;
  const inDialog = [...(dialog()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find(named);
  const found = inDialog ?? all<HTMLButtonElement>('button').find(named);
  if (found === undefined) throw new Error(`no button "${name}"; there are: ${all('button').map((b) => b.getAttribute('aria-label') ?? b.textContent).join(', ')}`);
  return found;
}

export const hasButton = (name: string): boolean =>
  all('button').some((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name);

export const link = (name: string): HTMLAnchorElement => {
  const found = all<HTMLAnchorElement>('a').find((a) => (a.getAttribute('aria-label') ?? a.textContent?.trim()) === name);
  if (found === undefined) throw new Error(`no link "${name}"`);
  return found;
};

export const alerts = (): string[] => all('[role="alert"]').map((el) => el.textContent ?? '');

export const dialog = (): HTMLElement | null => document.querySelector('[role="dialog"]');

export async function click(el: HTMLElement): Promise<void> {
  await act(async () => el.click());
  await settle();
}

const valueSetters = [HTMLInputElement, HTMLTextAreaElement, HTMLSelectElement].map(
  (type) => [type, Object.getOwnPropertyDescriptor(type.prototype, 'value')?.set] as const,
);

/** Types (or selects) `value` as a user would: the screen sees the change. */
export async function type(el: HTMLElement, value: string): Promise<void> {
  const setter = valueSetters.find(([t]) => el instanceof t)?.[1];
  if (setter === undefined) throw new Error('not a text field');
  await act(async () => {
    setter.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

export async function pressKey(el: HTMLElement, key: string, init: KeyboardEventInit = {}): Promise<boolean> {
  let notCancelled = true;
  await act(async () => {
    notCancelled = el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
  await settle();
  return notCancelled;
}

/** What Enter in a text field does: submits its form. */
export async function pressEnterIn(el: HTMLInputElement): Promise<void> {
  await act(async () => el.form?.requestSubmit());
  await settle();
}

// ---- the server ----

export interface SentRequest {
  method: string;
  /** Path and query, without the server base. */
  path: string;
  body: unknown;
}

/** A JSON body, a Response as it stands, or undefined for 204. */
type Answer = object | string | number | boolean | null | undefined;
export type Routes = Record<string, Answer | ((request: SentRequest) => unknown)>;

/** An answer the server refuses with. */
export const refuse = (status: number, body = ''): Response => new Response(body, { status });

/**
 * Answers requests from `routes`, keyed "METHOD /path?query"; a function gets the
 * request. Unknown requests get 404. Returns every request sent, in order.
 */
export function fakeServer(routes: Routes): SentRequest[] {
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      const request: SentRequest = {
        method: init?.method ?? 'GET',
        path: url.pathname + url.search,
        body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
      };
      sent.push(request);
      const key = `${request.method} ${request.path}`;
      if (!(key in routes)) return refuse(404, `no route for ${key}`);
      const route = routes[key];
      const answer: unknown = typeof route === 'function' ? await route(request) : route;
      // A route's answer may be asked for more than once; its body can be read only once.
      if (answer instanceof Response) return answer.clone();
      if (answer === undefined) return new Response(null, { status: 204 });
      return new Response(JSON.stringify(answer), { headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return sent;
}

/** The requests that changed something. */
export const writes = (sent: SentRequest[]): SentRequest[] => sent.filter((r) => r.method !== 'GET');

export const minutesAgo = (minutes: number): string => new Date(Date.now() - minutes * 60_000).toISOString();
