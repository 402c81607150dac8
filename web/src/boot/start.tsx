// What every window's page does before its surface shows: the fetch
// wrappers, the boot flag, the document's preparation and the mount of the
// surface's root. Each surface has an entry module of its own
// (`src/surfaces/`), so that a window evaluates only its own surface's code.
import type { ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { installFetchPatch } from './fetchPatch';
import { prepareDocument, selectSurface, type Surface } from './surfaces';
import '../theme/fonts.css';
import '../theme/tokens.css';

declare global {
  interface Window {
    __zuvor_boot_ok?: boolean;
  }
}

export interface SurfacePage {
  // The root to mount for the surface the address chose.
  root(surface: Surface, search: string): ReactNode;
  // Steps of the surface around the mount (the main window's sensors).
  beforeMount?(): void;
  afterMount?(search: string): void;
}

// The first render runs before the entry module returns, so the window's
// interface is in the document before its load event (and its listeners,
// registered by the first effects, as early as they can be).
function mount(root: ReactNode): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('mount: the page has no root element');
  const reactRoot = createRoot(container);
  flushSync(() => reactRoot.render(root));
}

// Runs once per window load, from the surface's entry module.
export function startSurface(page: SurfacePage): void {
  // Every window other than "main" gets the wrappers here; the main window
  // already has them from its document-start script.
  installFetchPatch(window, 'info');

  // The entry and every module it imports are evaluated by now: from here
  // on errors belong to the page's own boundaries, not to the bootstrap
  // guard.
  window.__zuvor_boot_ok = true;

  const { search, hash } = window.location;
  const surface = selectSurface({ search, hash });
  document.documentElement.dataset.zuvorSurface = surface.id;
  prepareDocument(surface);

  page.beforeMount?.();
  mount(page.root(surface, search));
  page.afterMount?.(search);
}
