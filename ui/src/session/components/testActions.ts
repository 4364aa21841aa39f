// What the component tests do beyond the shared helpers: double-clicks and leaving a field.

import { act } from 'react';

export async function doubleClick(el: Element | null): Promise<void> {
  if (el === null) throw new Error('nothing to double-click');
  await act(async () => {
    el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  });
}

export async function leave(el: HTMLElement | null): Promise<void> {
  if (el === null) throw new Error('nothing to leave');
  await act(async () => el.blur());
}

/** The element whose accessible name is given by `aria-label`, anywhere in the document. */
export function named<T extends HTMLElement = HTMLInputElement>(label: string): T | null {
  return [...document.querySelectorAll<T>('[aria-label]')].find((el) => el.getAttribute('aria-label') === label) ?? null;
}
