import { describe, expect, it } from 'vitest';
import { loginPathFor, redirectAfterSignIn } from './redirect';

describe('where sign-in leads', () => {
  const cases: Array<[redirect: string | null, target: string]> = [
    ['/invites/ABCDEF', '/invites/ABCDEF'],
    ['/projects/p-1/session?x=1', '/projects/p-1/session?x=1'],
    [null, '/projects'],
    ['', '/projects'],
    ['//evil.example.org', '/projects'],
    ['/\\evil.example.org', '/projects'],
    ['https://evil.example.org', '/projects'],
    ['javascript:alert(1)', '/projects'],
    ['projects', '/projects'],
    ['/\tevil', '/projects'],
    ['/login', '/projects'],
    ['/login?redirect=/profile', '/projects'],
  ];

  it.each(cases)('redirect %j goes to %s', (redirect, target) => {
    expect(redirectAfterSignIn(redirect)).toBe(target);
  });
});

describe('the sign-in address for a turned-away page', () => {
  const cases: Array<[path: string, login: string]> = [
    ['/', '/login'],
    ['/projects', '/login'],
    ['/projects/p-1/vault', '/login?redirect=%2Fprojects%2Fp-1%2Fvault'],
  ];

  it.each(cases)('%s → %s', (path, login) => {
    expect(loginPathFor(path)).toBe(login);
    const redirect = new URLSearchParams(login.split('?')[1] ?? '').get('redirect');
    expect(redirectAfterSignIn(redirect)).toBe(redirect ?? '/projects');
  });
});
