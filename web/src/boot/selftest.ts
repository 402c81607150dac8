// A bridge round trip on request: with `selftest=bridge` in the query the
// page invokes a command, sends itself an event through the native side and
// waits for it, then publishes the outcome in the window title
// ("zuvor-selftest: ok" or "zuvor-selftest: failed: <reason>") and in
// window.__zuvor_selftest. The integration test of the program reads it.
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

export function runSelftestIfAsked(search: string): void {
  const query = new URLSearchParams(search);
  if (query.get('selftest') !== 'bridge') return;
  const command = query.get('selftest-command') ?? 'ping';
  roundTrip(command)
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
