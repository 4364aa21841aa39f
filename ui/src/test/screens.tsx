// Routed screens rendered in strict mode as the app renders them, and lookups
// that fail loudly, naming what is there instead.

import { act, type ReactNode, StrictMode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { useAuthStore } from '../auth/store';
import { click as clickOnce, key, type Mounted, mountRoot, textOf, tick, unmountRoot } from './dom';

export { type } from './dom';
export { textOf as text };

let mounted: Mounted | null = null;

export function mount(): HTMLDivElement {
  mounted = mountRoot();
  return mounted.container;
}

export function unmount(): void {
  if (mounted !== null) unmountRoot(mounted);
  // Dialogs render beside the screen; nothing may carry over to the next test.
  document.body.replaceChildren();
  mounted = null;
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
  const root = mounted?.root;
  if (root === undefined) throw new Error('mount() first');
  await act(async () => {
    root.render(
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
  for (let i = 0; i < 3; i++) await act(tick);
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

const named = (name: string) => (el: Element) => el.getAttribute('aria-label') === name || el.textContent?.trim() === name;

/** A button by its exact text or aria-label; an open dialog's own buttons come first, as the page behind it is out of reach. */
export function button(name: string): HTMLButtonElement {
  const inDialog = [...(dialog()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find(named(name));
  const found = inDialog ?? all<HTMLButtonElement>('button').find(named(name));
  if (found === undefined) throw new Error(`no button "${name}"; there are: ${all('button').map((b) => b.getAttribute('aria-label') ?? b.textContent).join(', ')}`);
  return found;
}

export const hasButton = (name: string): boolean => all('button').some(named(name));

export const link = (name: string): HTMLAnchorElement => {
  const found = all<HTMLAnchorElement>('a').find((a) => (a.getAttribute('aria-label') ?? a.textContent?.trim()) === name);
  if (found === undefined) throw new Error(`no link "${name}"`);
  return found;
};

export const alerts = (): string[] => all('[role="alert"]').map((el) => el.textContent ?? '');

export const dialog = (): HTMLElement | null => document.querySelector('[role="dialog"]');

/** Clicks, then lets what the click started settle. */
export async function click(el: HTMLElement): Promise<void> {
  await clickOnce(el);
  await settle();
}

/** Presses a key and lets it settle; false when a handler cancelled it. */
export async function pressKey(el: HTMLElement, name: string, init: KeyboardEventInit = {}): Promise<boolean> {
  const notCancelled = await key(el, name, init);
  await settle();
  return notCancelled;
}

/** What Enter in a text field does: submits its form. */
export async function pressEnterIn(el: HTMLInputElement): Promise<void> {
  await act(async () => el.form?.requestSubmit());
  await settle();
}
