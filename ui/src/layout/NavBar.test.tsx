import { act } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { getAuthToken, setAuthToken } from '../api/token';
import { useAuthStore } from '../auth/store';
import { useSettingsDialog } from '../settings/store';
import { button, click, jsonResponse, key, settle, stubFetch, useScreen } from '../test/dom';
import { uploadQueueState } from '../upload/queue';
import { queuedItem, SERVER } from '../upload/testItems';
import { NavBar } from './NavBar';

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

describe('the navigation bar', () => {
  const screen = useScreen();
  const where = () => document.querySelector('[data-testid="where"]')?.textContent;

  beforeEach(async () => {
    localStorage.clear();
    setAuthToken('token-ana');
    useAuthStore.setState({ user: { id: 'u-ana', email: 'ana@example.org' }, isAuthenticated: true, isLoading: false, error: null });
    uploadQueueState.setState({ items: [], progress: {}, account: { userId: 'u-ana', apiBase: SERVER } });
    useSettingsDialog.setState({ open: false });
    stubFetch((_method, url) =>
      url.endsWith('/profile') ? jsonResponse({ display_name: 'Ana Lima', photo_url: null, accent_color: '#f5a524' }) : jsonResponse(null, 204),
    );
    await screen.render(
      <MemoryRouter initialEntries={['/projects']}>
        <NavBar />
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
    await settle();
  });

  it("shows the user's uploads and failures, not other accounts' waiting takes", () => {
    const header = () => document.querySelector('header [role="status"]')?.textContent;
    expect(header()).toBe('');
    act(() =>
      uploadQueueState.setState({
        items: [
          queuedItem('t1', { status: 'uploading' }),
          queuedItem('t2'),
          queuedItem('t3', { status: 'failed', retryCount: 10 }),
          queuedItem('t4', { ownerId: 'u-ben' }),
        ],
      }),
    );
    expect(header()).toBe('Uploading (2)1 failed');
    expect(document.querySelector('progress')).toBeNull();

    // Bytes of the take in flight show as the bar; another account's transfer never does.
    act(() => uploadQueueState.setState({ progress: { t1: { status: 'uploading-opus', bytesSent: 3, bytesTotal: 4, fraction: 0.75 } } }));
    expect(document.querySelector('progress')?.value).toBe(0.75);
    act(() => uploadQueueState.setState({ account: { userId: 'u-ben', apiBase: SERVER } }));
    expect(document.querySelector('progress')).toBeNull();
  });

  it('names the user on the avatar and signs out from its menu', async () => {
    expect(document.querySelector('[aria-label="Ana Lima"]')).not.toBeNull();
    const account = button('Account');
    await click(account);
    const items = [...document.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent);
    expect(items).toEqual(['Profile', 'Settings', 'Sign Out']);
    expect(document.activeElement?.textContent).toBe('Profile');

    await key(document.activeElement as HTMLElement, 'ArrowDown');
    await key(document.activeElement as HTMLElement, 'ArrowDown');
    expect(document.activeElement?.textContent).toBe('Sign Out');
    await click(document.activeElement as HTMLElement);
    expect(getAuthToken()).toBeNull();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(where()).toBe('/login');
  });

  it('opens the settings from the gear and from the menu, and closes the menu with Escape', async () => {
    await click(button('Settings'));
    expect(useSettingsDialog.getState().open).toBe(true);
    useSettingsDialog.setState({ open: false });

    await click(button('Account'));
    await key(document.activeElement as HTMLElement, 'Escape');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button('Account'));

    await click(button('Account'));
    await click([...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((i) => i.textContent === 'Settings') ?? null);
    expect(useSettingsDialog.getState().open).toBe(true);
  });
});
