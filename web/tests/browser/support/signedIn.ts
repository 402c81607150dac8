// The main page signed in through a stored account, once its pending
// uploads list (the signed-in user's) has opened.
import { keyring } from './keyring';
import type { Answerer, OpenPage, Rig } from './rig';
import type { WindowState } from './windows';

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
  rig.backend.signIn({ id: user, email: `${user}@example.test` });
  const ring = keyring(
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
  const main = await rig.open({
    path: '/index.html',
    label: 'main',
    answers: { ...ring.answers, ...answers },
    block: options.block,
    colorScheme: options.colorScheme,
    windowState: options.windowState,
  });
  await main.page.waitForFunction(
    () => typeof (window as { __zuvorHotkeyCapture?: unknown }).__zuvorHotkeyCapture === 'function',
  );
  await main.page.waitForFunction(
    (key) => localStorage.getItem(key) !== null,
    `zuvor.pendingCaptures.v1::${user}`,
  );
  return main;
}
