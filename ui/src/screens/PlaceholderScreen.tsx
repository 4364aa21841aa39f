import { use } from 'react';
import { Link, useLocation } from 'react-router';
import { getServerConfig } from '../lib/apiBase';
import { hasNative } from '../lib/native';

interface Props {
  /** The route pattern that matched, or null when no route did. */
  route: string | null;
  /** Resolves to the server base once start-up has chosen it. */
  apiBase: Promise<string>;
}

export function PlaceholderScreen({ route, apiBase }: Props) {
  const server = use(apiBase);
  const location = useLocation();
  const configLoaded = getServerConfig() !== null;

  return (
    <main className="placeholder">
      <h1 className="placeholder__title">Vorlane</h1>
      <p>{route === null ? 'There is no screen at this address.' : 'Screens arrive in the next release.'}</p>
      <dl className="placeholder__facts">
        <dt>Page</dt>
        <dd data-testid="route">{route ?? location.pathname}</dd>
        <dt>Server</dt>
        <dd data-testid="server">
          {server} {configLoaded ? '(reachable)' : '(not reachable)'}
        </dd>
        <dt>Native side</dt>
        <dd>{hasNative() ? 'connected' : 'not available (running outside the Vorlane window)'}</dd>
      </dl>
      {route === null && <Link to="/">Back to the start</Link>}
    </main>
  );
}
