import type { NativeBridge } from './types';

export const noBridgeError = 'native bridge unavailable: the page is not running in the program';

// Outside the program and without a mock: commands fail, events never come.
export function noBridge(): NativeBridge {
  return {
    kind: 'none',
    label: null,
    invoke: (command) => Promise.reject(`${command}: ${noBridgeError}`),
    listen: () => Promise.resolve(() => {}),
    emit: (event) => Promise.reject(`${event}: ${noBridgeError}`),
    emitTo: (_target, event) => Promise.reject(`${event}: ${noBridgeError}`),
  };
}
