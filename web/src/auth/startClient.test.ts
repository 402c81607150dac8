import { describe, expect, it, vi } from 'vitest';
import { triggerReloadHook } from './reloadHook';
import type { SignInClient } from './signInClient';
import { startSignInClient } from './startClient';

function client(loadError: unknown, reload: () => Promise<void> = async () => {}) {
  return {
    load: () => (loadError ? Promise.reject(loadError) : Promise.resolve()),
    reloadInitialResources: vi.fn(reload),
  } as unknown as SignInClient & { reloadInitialResources: ReturnType<typeof vi.fn> };
}

const settled = async (p: Promise<unknown>) => {
  let state = 'pending';
  p.then(
    () => (state = 'resolved'),
    () => (state = 'rejected'),
  );
  for (let i = 0; i < 10; i++) await Promise.resolve();
  return state;
};

describe('the sign-in service start', () => {
  it.each([
    ['a network error code', { code: 'network_error' }],
    [
      'the library network message',
      new Error('ClerkJS: Network error at "https://x/v1/environment"'),
    ],
    ['a server status', { status: 503 }],
  ])('after %s waits for a reload that goes through', async (_name, error) => {
    const failures: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation((m: string) => void failures.push(m));
    let reloadFails = true;
    const c = client(error, async () => {
      if (reloadFails) throw new Error('offline');
    });
    const start = startSignInClient(c);
    expect(await settled(start)).toBe('pending');
    triggerReloadHook();
    expect(await settled(start)).toBe('pending');
    expect(failures).toEqual(['[clerk] Desktop sign-in startup recovery failed']);
    // The hook stays armed for the next trigger.
    reloadFails = false;
    triggerReloadHook();
    expect(await settled(start)).toBe('resolved');
    expect(c.reloadInitialResources).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it('fails on any other load failure, and lets the hook go', async () => {
    const c = client(new Error('bad publishable key'));
    await expect(startSignInClient(c)).rejects.toThrow('bad publishable key');
    triggerReloadHook();
    expect(c.reloadInitialResources).not.toHaveBeenCalled();
  });
});
