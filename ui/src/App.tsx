import { Suspense } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { RouterNavigator } from './api/RouterNavigator';
import { AuthProvider } from './auth/AuthProvider';
import { RequireAuth } from './auth/RequireAuth';
import { SignedInLayout } from './layout/SignedInLayout';
import { DashboardScreen } from './screens/dashboard/DashboardScreen';
import { InviteScreen } from './screens/invite/InviteScreen';
import { LoginScreen } from './screens/LoginScreen';
import { PlaceholderScreen } from './screens/PlaceholderScreen';
import { ProfileEditorScreen } from './screens/profile/ProfileEditorScreen';
import { ProfileViewScreen } from './screens/profile/ProfileViewScreen';
import { ProjectScreen } from './screens/project/ProjectScreen';
import { SessionScreen } from './screens/session/SessionScreen';
import { VaultScreen } from './screens/vault/VaultScreen';

export function AppRoutes({ apiBase }: { apiBase: Promise<string> }) {
  return (
    <Suspense fallback={<p className="status">Connecting…</p>}>
      <RouterNavigator />
      <Routes>
        <Route path="/login" element={<LoginScreen apiBase={apiBase} />} />
        <Route path="/invites/:token" element={<InviteScreen apiBase={apiBase} />} />
        <Route element={<RequireAuth />}>
          <Route element={<SignedInLayout />}>
            <Route path="/" element={<DashboardScreen />} />
            <Route path="/projects" element={<DashboardScreen />} />
            <Route path="/projects/:id" element={<ProjectScreen />} />
            <Route path="/projects/:id/session" element={<SessionScreen />} />
            <Route path="/projects/:id/vault" element={<VaultScreen />} />
            <Route path="/profile" element={<ProfileEditorScreen />} />
            <Route path="/profiles/:id" element={<ProfileViewScreen />} />
            <Route path="*" element={<PlaceholderScreen route={null} apiBase={apiBase} />} />
          </Route>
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
