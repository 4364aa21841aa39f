// Lets code outside React (the HTTP client) move the window to another route.
// The router layer registers its navigate function; until it has, the history
// API is used and the router is told through a popstate event, so the page is
// never reloaded.

export type Navigate = (path: string) => void;

let current: Navigate | null = null;

/** Registers the router's navigate function; the returned function undoes it. */
export function registerNavigator(navigate: Navigate): () => void {
  current = navigate;
  return () => {
    if (current === navigate) current = null;
  };
}

export function navigateTo(path: string): void {
  if (current !== null) {
    current(path);
    return;
  }
  if (window.location.pathname + window.location.search === path) return;
  window.history.pushState(null, '', path);
  window.dispatchEvent(new PopStateEvent('popstate'));
}
