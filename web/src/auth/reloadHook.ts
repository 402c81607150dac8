// One callback that restarts a stuck start of the sign-in service; the
// landing screen, the browser sign-in and the callback page trigger it.
let current: (() => void) | null = null;

export function registerReloadHook(callback: () => void): () => void {
  current = callback;
  return () => {
    if (current === callback) current = null;
  };
}

export function triggerReloadHook(): void {
  current?.();
}
