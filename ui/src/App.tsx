import { Suspense } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { PlaceholderScreen } from './screens/PlaceholderScreen';

/** Every route of the interface; each shows the placeholder until its screen exists. */
export const ROUTE_PATHS = [
  '/login',
  '/',
  '/projects',
  '/projects/:id',
  '/projects/:id/session',
  '/projects/:id/vault',
  '/profile',
  '/profiles/:id',
  '/invites/:token',
] as const;

export function AppRoutes({ apiBase }: { apiBase: Promise<string> }) {
  return (
    <Suspense fallback={<p className="status">Connecting…</p>}>
      <Routes>
        {ROUTE_PATHS.map((path) => (
          <Route key={path} path={path} element={<PlaceholderScreen route={path} apiBase={apiBase} />} />
        ))}
        {/* The window may open the page by its file name. */}
        <Route path="/index.html" element={<Navigate to="/" replace />} />
        <Route path="*" element={<PlaceholderScreen route={null} apiBase={apiBase} />} />
      </Routes>
    </Suspense>
  );
}

export function App({ apiBase }: { apiBase: Promise<string> }) {
  return (
    <BrowserRouter>
      <AppRoutes apiBase={apiBase} />
    </BrowserRouter>
  );
}
