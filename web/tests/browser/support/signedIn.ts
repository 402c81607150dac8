// The main page signed in through a stored account, once its pending
// uploads list (the signed-in user's) has opened.
import { keyring, type Keyring } from './keyring';
import type { Answerer, OpenPage, Rig } from './rig';
import type { WindowState } from './windows';

// A keyring holding one account of the fake backend, signed in as `user`
// (with the backend's own fields for that user, such as a storage).
export function signedInRing(
  rig: Rig,
  user: string,
  fields: Record<string, unknown> = {},
): Keyring {
  rig.backend.signIn({ id: user, email: `${user}@example.test`, ...fields });
  return keyring(
    JSON.stringify({
      active: user,
      accounts: [
        {
          userId: user,
          refreshToken: rig.backend.auth.refreshToken(user),
          email: `${user}@example.test`,
          displayName: null,
          avatarUrl: null,
        },
      ],
    }),
  );
}

// The main page past its sign-in check, with the capture dispatch in place
// (it is there from the start, and refuses captures while signed out).
export async function waitSignedIn(main: OpenPage): Promise<void> {
  await main.page.waitForSelector('[data-zuvor-page="signed-in"]', { state: 'attached' });
  await main.page.waitForFunction(
    () => typeof (window as { __zuvorHotkeyCapture?: unknown }).__zuvorHotkeyCapture === 'function',
  );
}

export async function openSignedInMain(
  rig: Rig,
  user: string,
  answers: Record<string, Answerer>,
  options: {
    windowState?: WindowState;
    block?: RegExp[];
    colorScheme?: 'light' | 'dark';
  } = {},
): Promise<OpenPage> {
  const ring = signedInRing(rig, user);
  const main = await rig.open({
    path: '/index.html',
    label: 'main',
    answers: { ...ring.answers, ...answers },
    block: options.block,
    colorScheme: options.colorScheme,
    windowState: options.windowState,
  });
  await waitSignedIn(main);
  await main.page.waitForFunction(
    (key) => localStorage.getItem(key) !== null,
    `zuvor.pendingCaptures.v1::${user}`,
  );
  return main;
}
