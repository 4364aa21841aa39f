import { Suspense } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { RouterNavigator } from './api/RouterNavigator';
import { AuthProvider } from './auth/AuthProvider';
import { RequireAuth } from './auth/RequireAuth';
import { LoginScreen } from './screens/LoginScreen';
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

/** Reached without being signed in. */
const PUBLIC_PATHS: ReadonlySet<string> = new Set(['/login', '/invites/:token']);

export function AppRoutes({ apiBase }: { apiBase: Promise<string> }) {
  return (
    <Suspense fallback={<p className="status">Connecting…</p>}>
      <RouterNavigator />
      <Routes>
        <Route path="/login" element={<LoginScreen apiBase={apiBase} />} />
        {ROUTE_PATHS.filter((path) => path !== '/login' && PUBLIC_PATHS.has(path)).map((path) => (
          <Route key={path} path={path} element={<PlaceholderScreen route={path} apiBase={apiBase} />} />
        ))}
        <Route element={<RequireAuth />}>
          {ROUTE_PATHS.filter((path) => !PUBLIC_PATHS.has(path)).map((path) => (
            <Route key={path} path={path} element={<PlaceholderScreen route={path} apiBase={apiBase} />} />
          ))}
          <Route path="*" element={<PlaceholderScreen route={null} apiBase={apiBase} />} />
        </Route>
        {/* The window may open the page by its file name. */}
        <Route path="/index.html" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}

export function App({ apiBase }: { apiBase: Promise<string> }) {
  return (
    <AuthProvider ready={apiBase}>
      <BrowserRouter>
        <AppRoutes apiBase={apiBase} />
      </BrowserRouter>
    </AuthProvider>
  );
}
