// The main window's page: its sensors, the full crash reporting and the
// signed-in application.
import { lazy, StrictMode, Suspense } from 'react';
import { HashRouter } from 'react-router';
import { runSelftestIfAsked } from '../boot/selftest';
import { startSurface } from '../boot/start';
import { LoadingScreen } from '../components/LoadingScreen';
import { AppRoot } from '../main-window/AppRoot';
import { CrashBoundary } from '../telemetry/CrashBoundary';
import { markStartupPhase, startCrashReporting } from '../telemetry/crashReporting';
import { installCspListener } from '../telemetry/csp';
import { installWatchdog } from '../telemetry/watchdog';
import { ThemeProvider } from '../theme/ThemeProvider';

const SignInProvider = lazy(() => import('../auth/SignInProvider'));

startSurface({
  beforeMount() {
    // The click latency recorder, storage instrumentation and debugger
    // hooks come with the debugger work.
    installWatchdog();
    markStartupPhase('watchdog-installed');
    markStartupPhase('sentry-init-start');
    startCrashReporting('full');
    markStartupPhase('sentry-init-end');
    markStartupPhase('render-requested');
  },
  root: () => (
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
  ),
  afterMount(search) {
    installCspListener();
    runSelftestIfAsked(search);
  },
});
