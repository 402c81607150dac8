// Sign-in tickets brought back by a deep link: their status for the life
// of the page, one sign-in run per ticket, and the record of how the last
// one arrived.
import { reportFailure } from '../telemetry/report';
import { waitForSessionToken } from './finishSignIn';
import { readAddingAccount, setAddingAccount } from './hooks';
import { accounts } from './pageAccounts';
import type { SignInClient } from './signInClient';

export type TicketStatus =
  { status: 'running' } | { status: 'done' } | { status: 'failed'; message: string };

type TicketListener = (ticket: string, status: TicketStatus) => void;

const statuses = new Map<string, TicketStatus>();
const runs = new Map<string, Promise<void>>();
const listeners = new Set<TicketListener>();

export function setTicketStatus(ticket: string, status: TicketStatus): void {
  statuses.set(ticket, status);
  for (const listener of [...listeners]) listener(ticket, status);
}
export const getTicketStatus = (ticket: string) => statuses.get(ticket) ?? null;
export function onTicketStatus(listener: TicketListener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export interface TicketArrival {
  at: number;
  source: string;
  deliveries: number;
}
let arrival: TicketArrival | null = null;

export function noteTicketDelivery(source: string, now = Date.now()): TicketArrival {
  arrival =
    arrival && arrival.source === source
      ? { at: now, source, deliveries: arrival.deliveries + 1 }
      : { at: now, source, deliveries: 1 };
  return arrival;
}
export const lastTicketArrival = () => arrival;

export function ticketContext(): Record<string, unknown> {
  return {
    ticketArrivalSource: arrival?.source ?? 'unknown',
    ticketDeliveries: arrival?.deliveries ?? 0,
    msSinceTicketArrival: arrival ? Date.now() - arrival.at : null,
    online: navigator.onLine,
    visibility: document.visibilityState,
  };
}

// Seconds the ticket has left by its `exp` claim; null when unreadable.
export function ticketTimeToLive(ticket: string, nowSeconds = Date.now() / 1000): number | null {
  const parts = ticket.split('.');
  if (parts.length < 2) return null;
  try {
    const base64 = parts[1]!.replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const payload = JSON.parse(atob(padded)) as { exp?: unknown };
    return typeof payload.exp === 'number' ? Math.round(payload.exp - nowSeconds) : null;
  } catch {
    return null;
  }
}

// A ticket sign-in that takes longer has lost its service round trips; the
// user gets the failure and can start over.
export const ticketSignInLimit_ms = 45_000;

export const usedOrExpiredMessage =
  'This sign-in link was already used or expired. Please try signing in again.';

function withinLimit<T>(work: Promise<T>, label: string, limit_ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${limit_ms}ms`)), limit_ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

// Hooks the run calls once the new account is in (the AI key status is
// read again for it); the features that own them register here.
const afterTicketSignIn = new Set<() => void>();
export function onTicketSignedIn(callback: () => void): () => void {
  afterTicketSignIn.add(callback);
  return () => void afterTicketSignIn.delete(callback);
}

async function signInWithTicket(client: SignInClient, ticket: string): Promise<void> {
  const attempt = await client.createSignIn({ strategy: 'ticket', ticket });
  if (attempt.status !== 'complete') throw new Error(`Sign-in incomplete: ${attempt.status}`);
  if (!attempt.createdSessionId) throw new Error('Sign-in completed without a session id');
  await client.setActive(attempt.createdSessionId);
  const token = await waitForSessionToken(client);
  await accounts.signInWithSessionToken(token);
  setAddingAccount(false);
  for (const callback of [...afterTicketSignIn]) callback();
}

// One run per ticket: a second call for the same ticket gets the first.
export function runTicketSignIn(client: SignInClient, ticket: string): Promise<void> {
  const existing = runs.get(ticket);
  if (existing) return existing;
  const run = (async () => {
    setTicketStatus(ticket, { status: 'running' });
    try {
      await withinLimit(signInWithTicket(client, ticket), 'Sign-in', ticketSignInLimit_ms);
      setTicketStatus(ticket, { status: 'done' });
    } catch (error) {
      const adding = readAddingAccount();
      if (client.hasSession() && !adding) {
        setTicketStatus(ticket, { status: 'done' });
        return;
      }
      const message = error instanceof Error ? error.message : String(error);
      reportFailure(error, 'sso_callback_ticket_failure', {
        message,
        ticketLength: ticket.length,
        hasActiveSession: client.hasSession(),
        isAddingAccount: adding,
      });
      setTicketStatus(ticket, {
        status: 'failed',
        message: /already been used|has been used|expired/i.test(message)
          ? usedOrExpiredMessage
          : message,
      });
    }
  })();
  runs.set(ticket, run);
  return run;
}
