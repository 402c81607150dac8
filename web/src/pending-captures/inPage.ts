// Which pending captures a page draws among its own content (the library
// shows them as cards in its grid). The shell's floating list of uploads
// leaves those out, so that one capture is never shown twice; the others
// (on other pages, or filtered out of the library's view) still float.
import { useEffect, useSyncExternalStore } from 'react';

let claimed: ReadonlySet<string> = new Set();
const listeners = new Set<() => void>();

export function useClaimPendingCards(localIds: readonly string[]): void {
  const key = localIds.join('\n');
  useEffect(() => {
    if (!key) return;
    claimed = new Set(key.split('\n'));
    listeners.forEach((listener) => listener());
    return () => {
      claimed = new Set();
      listeners.forEach((listener) => listener());
    };
  }, [key]);
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export const useClaimedPendingCards = (): ReadonlySet<string> =>
  useSyncExternalStore(subscribe, () => claimed);
