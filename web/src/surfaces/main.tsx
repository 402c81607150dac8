// The main window's page: its sensors, the full crash reporting and the
// signed-in application.
import { lazy, StrictMode, Suspense } from 'react';
import { startSurface } from '../boot/start';
import { ErrorScreen } from '../components/ErrorScreen';
import { LoadingScreen } from '../components/LoadingScreen';
import { installDebuggerHooks } from '../debugger/mainSide';
import { CrashBoundary } from '../telemetry/CrashBoundary';
import { markStartupPhase, startCrashReporting } from '../telemetry/crashReporting';
import { installCspListener } from '../telemetry/csp';
import { installWatchdog } from '../telemetry/watchdog';
import { ThemeProvider } from '../theme/ThemeProvider';

// Both start loading with the page, side by side; the loading screen is
// the first render, and it needs neither.
const signIn = import('../auth/SignInProvider');
const routedApp = import('../main-window/RoutedApp');
const SignInProvider = lazy(() => signIn);
const RoutedApp = lazy(() => routedApp);

startSurface({
  beforeMount() {
    installDebuggerHooks();
    installWatchdog();
    markStartupPhase('watchdog-installed');
    markStartupPhase('sentry-init-start');
    startCrashReporting('full');
    markStartupPhase('sentry-init-end');
    markStartupPhase('render-requested');
  },
  root: () => (
    <StrictMode>
      <CrashBoundary kind="main" screen={ErrorScreen}>
        <ThemeProvider>
          <Suspense
            fallback={
              <div className="zuvor-screen-scroll">
                <LoadingScreen label="Connecting to Zuvor…" />
              </div>
            }
          >
            <SignInProvider>
              <RoutedApp />
            </SignInProvider>
          </Suspense>
        </ThemeProvider>
      </CrashBoundary>
    </StrictMode>
  ),
  afterMount(search) {
    installCspListener();
    // Only the integration tests ask for it: its backend client stays out
    // of the page's first scripts.
    if (/[?&]selftest=/.test(search))
      void import('../boot/selftest').then((m) => m.runSelftestIfAsked(search));
  },
});
