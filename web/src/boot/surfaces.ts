// Which surface a window shows, decided once from its own address.

export type SurfaceId =
  | 'validation-blank'
  | 'region-overlay'
  | 'monitor-overlay'
  | 'camera-overlay'
  | 'recorder-controls'
  | 'post-capture'
  | 'capture-launcher'
  | 'window-picker'
  | 'debugger'
  | 'main';

export type CrashReporting = 'none' | 'reduced' | 'full';

type Preparation =
  | 'body-margin-0'
  | 'transparent'
  | 'transparent-overflow-hidden'
  | 'desktop-app'
  | 'desktop-app-margin-0';

export interface Surface {
  id: SurfaceId;
  preparation: Preparation;
  crashReporting: CrashReporting;
}

interface Address {
  search: string;
  hash: string;
}

const overlaySurfaces: Record<string, Surface> = {
  region: { id: 'region-overlay', preparation: 'transparent', crashReporting: 'none' },
  monitor: { id: 'monitor-overlay', preparation: 'transparent', crashReporting: 'none' },
};

const lateOverlaySurfaces: Record<string, Surface> = {
  'post-capture': {
    id: 'post-capture',
    preparation: 'transparent-overflow-hidden',
    crashReporting: 'reduced',
  },
  'capture-launcher': {
    id: 'capture-launcher',
    preparation: 'transparent-overflow-hidden',
    crashReporting: 'reduced',
  },
  'window-picker': {
    id: 'window-picker',
    preparation: 'transparent-overflow-hidden',
    crashReporting: 'reduced',
  },
};

// The tests are made in this order; the first that holds wins. An unknown
// `overlay` value falls through to the later tests.
export function selectSurface({ search, hash }: Address): Surface {
  const query = new URLSearchParams(search);
  const overlay = query.get('overlay');
  if (query.get('validation') === 'blank') {
    return { id: 'validation-blank', preparation: 'body-margin-0', crashReporting: 'none' };
  }
  if (overlay !== null && Object.hasOwn(overlaySurfaces, overlay)) return overlaySurfaces[overlay]!;
  if (hash === '#/camera-overlay') {
    return { id: 'camera-overlay', preparation: 'transparent', crashReporting: 'none' };
  }
  if (hash === '#/recorder-controls') {
    return { id: 'recorder-controls', preparation: 'transparent', crashReporting: 'none' };
  }
  if (overlay !== null && Object.hasOwn(lateOverlaySurfaces, overlay)) {
    return lateOverlaySurfaces[overlay]!;
  }
  if (query.get('debugger') === '1') {
    return { id: 'debugger', preparation: 'desktop-app-margin-0', crashReporting: 'none' };
  }
  return { id: 'main', preparation: 'desktop-app', crashReporting: 'full' };
}

export function prepareDocument(surface: Surface, doc: Document = document): void {
  const body = doc.body;
  const root = doc.documentElement;
  switch (surface.preparation) {
    case 'body-margin-0':
      body.style.margin = '0';
      break;
    case 'transparent':
    case 'transparent-overflow-hidden':
      root.style.background = 'transparent';
      body.style.background = 'transparent';
      body.style.margin = '0';
      if (surface.preparation === 'transparent-overflow-hidden') body.style.overflow = 'hidden';
      break;
    case 'desktop-app-margin-0':
      body.classList.add('is-desktop-app');
      body.style.margin = '0';
      break;
    case 'desktop-app':
      body.classList.add('is-desktop-app');
      break;
  }
}
