// A stand-in for the project server: answers fetch from a table of routes and
// keeps every request sent.

import { vi } from 'vitest';

export interface SentRequest {
  method: string;
  /** Path and query, without the server base. */
  path: string;
  body: unknown;
}

/** A JSON body, a Response as it stands, or undefined for 204. */
type Answer = object | string | number | boolean | null | undefined;
export type Routes = Record<string, Answer | ((request: SentRequest) => unknown)>;

/** An answer the server refuses with. */
export const refuse = (status: number, body = ''): Response => new Response(body, { status });

/**
 * Answers requests from `routes`, keyed "METHOD /path?query"; a function gets the
 * request. Unknown requests get 404. Returns every request sent, in order.
 */
export function fakeServer(routes: Routes): SentRequest[] {
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      const request: SentRequest = {
        method: init?.method ?? 'GET',
        path: url.pathname + url.search,
        body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
      };
      sent.push(request);
      const key = `${request.method} ${request.path}`;
      if (!(key in routes)) return refuse(404, `no route for ${key}`);
      const route = routes[key];
      const answer: unknown = typeof route === 'function' ? await route(request) : route;
      // A route's answer may be asked for more than once; its body can be read only once.
      if (answer instanceof Response) return answer.clone();
      if (answer === undefined) return new Response(null, { status: 204 });
      return new Response(JSON.stringify(answer), { headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return sent;
}

/** The requests that changed something. */
export const writes = (sent: SentRequest[]): SentRequest[] => sent.filter((r) => r.method !== 'GET');
