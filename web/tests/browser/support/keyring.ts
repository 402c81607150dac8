// The native credential commands as the program carries them out, over one
// entry kept by the test: what the page stored survives its reloads.
import type { MockCall } from '../../../src/native/types';
import type { Answerer } from './rig';

export interface Keyring {
  value: string | null;
  answers: Record<string, Answerer>;
}

export function keyring(initial: string | null = null): Keyring {
  const ring: Keyring = {
    value: initial,
    answers: {
      load_refresh_token: () => ({ json: ring.value }),
      save_refresh_token: (call: MockCall) => {
        const token = (call.args as { token?: unknown } | undefined)?.token;
        if (typeof token !== 'string') return { error: 'save_refresh_token: token wanted' };
        ring.value = token;
        return { json: null };
      },
      clear_refresh_token: () => {
        ring.value = null;
        return { json: null };
      },
      set_auth_state: { json: null },
      set_sentry_user: { json: null },
    },
  };
  return ring;
}
