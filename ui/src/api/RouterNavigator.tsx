import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { registerNavigator } from './navigation';

/** Rendered inside the router: hands its navigate function to code outside React. */
export function RouterNavigator(): null {
  const navigate = useNavigate();
  useEffect(() => registerNavigator((path) => void navigate(path)), [navigate]);
  return null;
}
