// Mounted at the main window's root for every auth state: acts on the
// sign-in and account-connection links the program is started with or
// opened with while it runs.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { getCurrent, onOpenUrl } from '../native/deep-link';
import { currentWindow } from '../native/window';
import { createSignInLinkHandler, lastUrl, type SignInLinkHandler } from './deepLinks';

// One handler per page, so that a remount (strict mode, a route change)
// neither loses the handled keys nor handles a start URL twice.
let pageHandler: SignInLinkHandler | null = null;
let navigateTo: ((to: string) => void) | null = null;
let startUrlsRead = false;

function handler(): SignInLinkHandler {
  pageHandler ??= createSignInLinkHandler({
    navigate: (to) => navigateTo?.(to),
    showMainWindow: () => {
      const win = currentWindow();
      void win
        .show()
        .then(() => win.setFocus())
        .catch(() => {});
    },
  });
  return pageHandler;
}

export function DeepLinkHandler() {
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = (to) => navigate(to, { replace: true });
    const links = handler();
    if (!startUrlsRead) {
      startUrlsRead = true;
      void getCurrent()
        .then((urls) => {
          const url = lastUrl(urls);
          if (url) void links.handle(url, 'cold-launch');
        })
        .catch(() => {});
    }
    let unlisten: (() => void) | null = null;
    let live = true;
    void onOpenUrl((urls) => {
      const url = lastUrl(urls);
      if (url) void links.handle(url, 'running');
    }).then((off) => {
      if (live) unlisten = off;
      else off();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [navigate]);
  return null;
}
