// Round trips on request, for the integration tests of the program. With
// `selftest=bridge` in the query the page invokes a command, sends itself an
// event through the native side and waits for it; with `selftest=api` it
// reads the current user through the backend client (and so through the
// native forwarding command) and checks the answer's shape; with
// `selftest=media` it answers what the web view can do with media and
// offers the media checks (mediaSelftest.ts); with `selftest=transport` it
// offers requests through the backend transport (transportSelftest.ts). The
// outcome
// goes into the window title ("zuvor-selftest: ok" or "zuvor-selftest:
// failed: <reason>") and into window.__zuvor_selftest.
import { createApiClient } from '../api/client';
import { reduceCurrentUser } from '../api/currentUser';
import { env } from '../env';
import { emitTo, invoke, listen, windowLabel } from '../native';

export const selftestEvent = 'zuvor:selftest-echo';
// Long enough for a loaded CI machine to carry one event through the shell.
const eventWait_ms = 5000;

export interface SelftestResult {
  ok: boolean;
  label: string | null;
  answer?: unknown;
  error?: string;
}

declare global {
  interface Window {
    __zuvor_selftest?: SelftestResult;
  }
}

async function roundTrip(command: string): Promise<SelftestResult> {
  const label = windowLabel();
  if (label === null) return { ok: false, label, error: 'no native bridge' };
  const answer = await invoke(command, { probe: 'zuvor' });
  // Only tells this run's event from any other; randomUUID would need a
  // secure context, which a custom scheme need not be.
  const nonce = `${Date.now()}-${Math.random()}`;
  let stop = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const heard = new Promise<void>((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('event not delivered')), eventWait_ms);
    void listen<{ nonce?: string }>(selftestEvent, ({ payload }) => {
      if (payload?.nonce === nonce) resolve();
    }).then((unlisten) => (stop = unlisten));
  });
  try {
    await emitTo(label, selftestEvent, { nonce });
    await heard;
  } finally {
    clearTimeout(timer);
    stop();
  }
  return { ok: true, label, answer };
}

// The token the self-test sends: the test's backend knows it, a real one
// does not, and it goes nowhere but the build's origin or the loopback.
export const selftestToken = 'zuvor-selftest';
// A test backend is a local server: http on 127.0.0.1 with a port.
const loopbackOrigin = /^http:\/\/127\.0\.0\.1:\d{1,5}$/;

async function backendRoundTrip(backend: string | null): Promise<SelftestResult> {
  const label = windowLabel();
  if (label === null) return { ok: false, label, error: 'no native bridge' };
  if (backend !== null && !loopbackOrigin.test(backend)) {
    return { ok: false, label, error: `backend ${backend} is not a loopback origin` };
  }
  const client = createApiClient({ origin: backend ?? env.backendOrigin });
  const user = reduceCurrentUser(await client.getMe(async () => selftestToken));
  return { ok: true, label, answer: user };
}

async function offerTransport(): Promise<SelftestResult> {
  const label = windowLabel();
  if (label === null) return { ok: false, label, error: 'no native bridge' };
  const { runTransportSelftest } = await import('./transportSelftest');
  return { ok: true, label, answer: runTransportSelftest() };
}

async function mediaRoundTrip(): Promise<SelftestResult> {
  const { runMediaSelftest } = await import('./mediaSelftest');
  return { ok: true, label: windowLabel(), answer: await runMediaSelftest() };
}

export function runSelftestIfAsked(search: string): void {
  const query = new URLSearchParams(search);
  const kind = query.get('selftest');
  if (kind !== 'bridge' && kind !== 'api' && kind !== 'media' && kind !== 'transport') return;
  const command = query.get('selftest-command') ?? 'ping';
  const run =
    kind === 'media'
      ? mediaRoundTrip()
      : kind === 'transport'
        ? offerTransport()
        : kind === 'api'
          ? backendRoundTrip(query.get('backend'))
          : roundTrip(command);
  run
    .catch((error: unknown): SelftestResult => ({
      ok: false,
      label: windowLabel(),
      error: error instanceof Error ? error.message : String(error),
    }))
    .then((result) => {
      window.__zuvor_selftest = result;
      document.title = result.ok ? 'zuvor-selftest: ok' : `zuvor-selftest: failed: ${result.error}`;
    });
}
