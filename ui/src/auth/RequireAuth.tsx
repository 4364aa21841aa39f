import { Navigate, Outlet, useLocation } from 'react-router';
import { useAuth } from './AuthProvider';
import { loginPathFor } from './redirect';

/** Layout route for the signed-in screens: once start-up has decided nobody is signed in, go to the sign-in screen. */
export function RequireAuth() {
  const { isLoading, isAuthenticated } = useAuth();
  const location = useLocation();
  if (!isLoading && !isAuthenticated) {
    return <Navigate to={loginPathFor(location.pathname + location.search)} replace />;
  }
  return <Outlet />;
}
