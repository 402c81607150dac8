// The shell of every window: decides the surface from the window's address
// and mounts its root.
import { lazy, StrictMode, Suspense, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router';
import { installFetchPatch } from './boot/fetchPatch';
import { runSelftestIfAsked } from './boot/selftest';
import { prepareDocument, selectSurface, type Surface } from './boot/surfaces';
import { LoadingScreen } from './components/LoadingScreen';
import { CaptureLauncherPage, MonitorPickerPage, RegionSelectorPage } from './capture/pages';
import { WindowPickerRoot } from './capture/WindowPickerRoot';
import { DebuggerPage } from './debugger/DebuggerPage';
import { AppRoot } from './main-window/AppRoot';
import { PostCapturePanelPage } from './post-capture/PostCapturePanelPage';
import { CameraOverlayPage, RecorderControlsPage } from './recording/pages';
import { CrashBoundary } from './telemetry/CrashBoundary';
import { markStartupPhase, startCrashReporting } from './telemetry/crashReporting';
import { installCspListener } from './telemetry/csp';
import { installWatchdog } from './telemetry/watchdog';
import { ThemeProvider } from './theme/ThemeProvider';
import './theme/fonts.css';
import './theme/tokens.css';

declare global {
  interface Window {
    __zuvor_boot_ok?: boolean;
  }
}

const SignInProvider = lazy(() => import('./auth/SignInProvider'));

function surfaceTree(surface: Surface, search: string): ReactNode {
  switch (surface.id) {
    case 'validation-blank':
      return <div />;
    case 'region-overlay':
      return <RegionSelectorPage />;
    case 'monitor-overlay':
      return <MonitorPickerPage />;
    case 'camera-overlay':
      return <CameraOverlayPage />;
    case 'recorder-controls':
      return (
        <ThemeProvider>
          <RecorderControlsPage />
        </ThemeProvider>
      );
    case 'post-capture':
      return (
        <CrashBoundary kind="overlay">
          <ThemeProvider>
            <PostCapturePanelPage />
          </ThemeProvider>
        </CrashBoundary>
      );
    case 'capture-launcher':
      return (
        <CrashBoundary kind="overlay">
          <ThemeProvider>
            <CaptureLauncherPage />
          </ThemeProvider>
        </CrashBoundary>
      );
    case 'window-picker':
      return (
        <CrashBoundary kind="overlay">
          <WindowPickerRoot search={search} />
        </CrashBoundary>
      );
    case 'debugger':
      return (
        <StrictMode>
          <ThemeProvider>
            <DebuggerPage />
          </ThemeProvider>
        </StrictMode>
      );
    case 'main':
      return (
        <StrictMode>
          <CrashBoundary kind="main">
            <ThemeProvider>
              <Suspense
                fallback={
                  <div className="zuvor-screen-scroll">
                    <LoadingScreen label="Connecting to Zuvor…" />
                  </div>
                }
              >
                <SignInProvider>
                  <HashRouter>
                    <AppRoot />
                  </HashRouter>
                </SignInProvider>
              </Suspense>
            </ThemeProvider>
          </CrashBoundary>
        </StrictMode>
      );
  }
}

function mount(surface: Surface, search: string): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('mount: the page has no root element');
  createRoot(container).render(surfaceTree(surface, search));
}

// Runs once per window load.
export function start(): void {
  // Every window other than "main" gets the wrappers here; the main window
  // already has them from its document-start script.
  installFetchPatch(window, 'info');

  // Every module is evaluated by now: from here on errors belong to the
  // page's own boundaries, not to the bootstrap guard.
  window.__zuvor_boot_ok = true;

  const { search, hash } = window.location;
  const surface = selectSurface({ search, hash });
  document.documentElement.dataset.zuvorSurface = surface.id;
  prepareDocument(surface);

  if (surface.id === 'main') {
    // The click latency recorder, storage instrumentation and debugger
    // hooks come with the debugger work.
    installWatchdog();
    markStartupPhase('watchdog-installed');
    markStartupPhase('sentry-init-start');
    startCrashReporting('full');
    markStartupPhase('sentry-init-end');
    markStartupPhase('render-requested');
  }
  mount(surface, search);
  if (surface.id === 'main') {
    installCspListener();
    runSelftestIfAsked(search);
  }
}
