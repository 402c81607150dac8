import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerReloadHook } from './reloadHook';
import { SignInContext } from './signInContext';
import type { SignInClient } from './signInClient';
import { serviceNudgeEvery_ms, serviceWaitLimit_ms, SsoCallbackPage } from './SsoCallbackPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A service whose start never finishes.
const stuckClient = {
  loaded: false,
  hasSession: () => false,
  hasSignInResource: () => false,
} as unknown as SignInClient;

const ticketWithExp = (exp: number) => `h.${btoa(JSON.stringify({ exp })).replace(/=+$/, '')}.s`;

let root: Root | null = null;
let container: HTMLElement | null = null;

function render(ticket: string) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() =>
    root!.render(
      <SignInContext.Provider value={{ client: stuckClient, loaded: false }}>
        <MemoryRouter
          initialEntries={[`/sso-callback?sign_in_token=${encodeURIComponent(ticket)}`]}
        >
          <Routes>
            <Route path="/sso-callback" element={<SsoCallbackPage />} />
            <Route path="/" element={<p>home</p>} />
          </Routes>
        </MemoryRouter>
      </SignInContext.Provider>,
    ),
  );
}

const text = () => container!.textContent ?? '';
const tryAgain = () =>
  [...container!.querySelectorAll('button')].find((b) => b.textContent === 'Try again')!;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  vi.useRealTimers();
});

describe('the callback page while the sign-in service does not start', () => {
  it('nudges the service at once and every 3 s, then gives up after 15 s', () => {
    let nudges = 0;
    const off = registerReloadHook(() => nudges++);
    render('tkt');
    expect(text()).toContain('Finishing sign-in…');
    expect(nudges).toBe(1);
    act(() => vi.advanceTimersByTime(serviceNudgeEvery_ms));
    expect(nudges).toBe(2);
    act(() => vi.advanceTimersByTime(serviceWaitLimit_ms - serviceNudgeEvery_ms));
    expect(text()).toContain('Sign-in service failed to initialize. Please try again.');
    expect(tryAgain()).toBeDefined();
    off();
  });

  it.each([
    ['an unreadable ticket', 'home', 'tkt'],
    ['an expired ticket', 'home', ticketWithExp(1)],
    ['a ticket with time left', 'Finishing sign-in…', ticketWithExp(Date.now() / 1000 + 3600)],
  ])('"Try again" with %s shows %s', (_name, expected, ticket) => {
    vi.setSystemTime(new Date());
    render(ticket);
    act(() => vi.advanceTimersByTime(serviceWaitLimit_ms));
    act(() => tryAgain().click());
    expect(text()).toContain(expected);
  });
});
