// The capture launcher.
import { startSurface } from '../boot/start';
import { CaptureLauncherPage } from '../capture/CaptureLauncherPage';
import { CrashBoundary } from '../telemetry/CrashBoundary';
import { ThemeProvider } from '../theme/ThemeProvider';

startSurface({
  root: () => (
    <CrashBoundary kind="overlay">
      <ThemeProvider>
        <CaptureLauncherPage />
      </ThemeProvider>
    </CrashBoundary>
  ),
});
