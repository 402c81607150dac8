// Starts the sign-in service and recovers from a start that failed on the
// network: the start waits until a triggered reload of the service's
// resources goes through.
import { registerReloadHook } from './reloadHook';
import { isNetworkLoadError, type SignInClient } from './signInClient';

export async function startSignInClient(client: SignInClient): Promise<void> {
  let loadFailure: unknown = null;
  let release: (() => void) | null = null;
  let recovering = false;
  const load = client.load().then(
    () => {},
    (error: unknown) => {
      loadFailure = error;
    },
  );
  const unregister = registerReloadHook(() => {
    if (recovering) return;
    recovering = true;
    void (async () => {
      try {
        await load;
        if (loadFailure !== null && isNetworkLoadError(loadFailure)) {
          await client.reloadInitialResources();
          release?.();
        }
      } catch {
        console.warn('[clerk] Desktop sign-in startup recovery failed');
      } finally {
        recovering = false;
      }
    })();
  });
  try {
    await load;
    if (loadFailure !== null) {
      if (!isNetworkLoadError(loadFailure)) throw loadFailure;
      await new Promise<void>((resolve) => {
        release = resolve;
      });
    }
  } finally {
    unregister();
  }
}
