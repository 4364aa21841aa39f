import { Navigate, Outlet, useLocation } from 'react-router';
import { useAuth } from './AuthProvider';
import { loginPathFor } from './redirect';

/**
 * Layout route for the signed-in screens. They appear once start-up has confirmed the
 * sign-in (and so chosen the server), so no screen asks the server before; when nobody
 * is signed in, the sign-in screen takes their place.
 */
export function RequireAuth() {
  const { isLoading, isAuthenticated } = useAuth();
  const location = useLocation();
  if (isLoading) return <p className="status">Connecting…</p>;
  if (!isAuthenticated) return <Navigate to={loginPathFor(location.pathname + location.search)} replace />;
  return <Outlet />;
}
