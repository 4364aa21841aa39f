// Rendering screens into jsdom and working them as a user would: by label,
// by button text, by typing and clicking.

import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

export interface Screen {
  container: HTMLDivElement;
  root: Root;
  render: (node: ReactNode) => Promise<void>;
}

export interface Mounted {
  container: HTMLDivElement;
  root: Root;
}

/** A fresh container in the document with a React root on it. */
export function mountRoot(): Mounted {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement('div');
  document.body.append(container);
  return { container, root: createRoot(container) };
}

export function unmountRoot({ container, root }: Mounted): void {
  act(() => root.unmount());
  container.remove();
}

/** A container and root made before each test and removed after it. */
export function useScreen(): Screen {
  const screen = { container: document.createElement('div') } as Screen;
  beforeEach(() => {
    const mounted = mountRoot();
    screen.container = mounted.container;
    screen.root = mounted.root;
  });
  afterEach(() => unmountRoot(screen));
  screen.render = async (node) => {
    await act(async () => screen.root.render(node));
  };
  return screen;
}

/** The control a visible label names, anywhere in the document (dialogs included). */
export function byLabel<T extends HTMLElement = HTMLInputElement>(text: string): T | null {
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent?.trim() === text);
  if (label !== undefined) return document.getElementById(label.htmlFor) as T | null;
  return document.querySelector<T>(`[aria-label="${CSS.escape(text)}"]`);
}

export function button(text: string): HTMLButtonElement | null {
  return (
    [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text) ??
    null
  );
}

export function textOf(): string {
  return document.body.textContent ?? '';
}

const valueSetter = (el: HTMLElement) =>
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el) as object, 'value')?.set;

export async function type(el: HTMLElement | null, value: string) {
  if (el === null) throw new Error('no such field');
  const setter = valueSetter(el);
  if (setter === undefined) throw new Error('not a text field');
  await act(async () => {
    setter.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

export async function click(el: HTMLElement | null) {
  if (el === null) throw new Error('nothing to click');
  await act(async () => el.click());
}

/** Presses a key on `el`; false when a handler cancelled it. */
export async function key(el: HTMLElement | null, name: string, init: KeyboardEventInit = {}): Promise<boolean> {
  if (el === null) throw new Error('nothing to press a key on');
  let notCancelled = true;
  await act(async () => {
    notCancelled = el.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init }));
  });
  return notCancelled;
}

/** One turn of the timer queue, under fake timers as well as real ones. */
export async function tick(): Promise<void> {
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
  else await new Promise((done) => setTimeout(done, 0));
}

/** Lets pending promises, module loads and the renders they cause settle. */
export async function settle(turns = 5) {
  await act(async () => {
    for (let i = 0; i < turns; i++) await tick();
  });
}

export function jsonResponse(body: unknown, status = 200): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

/** Replaces fetch; the answer function sees the method, the URL and the parsed JSON body. */
export function stubFetch(answer: (method: string, url: string, body: unknown) => Response | Promise<Response>) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const body = typeof init?.body === 'string' && init.body !== '' ? (JSON.parse(init.body) as unknown) : undefined;
    return answer(init?.method ?? 'GET', String(input), body);
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}
