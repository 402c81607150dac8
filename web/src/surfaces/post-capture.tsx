// The panel after an upload.
import { startSurface } from '../boot/start';
import { PostCapturePanelPage } from '../post-capture/PostCapturePanelPage';
import { CrashBoundary } from '../telemetry/CrashBoundary';
import { ThemeProvider } from '../theme/ThemeProvider';

startSurface({
  root: () => (
    <CrashBoundary kind="overlay">
      <ThemeProvider>
        <PostCapturePanelPage />
      </ThemeProvider>
    </CrashBoundary>
  ),
});
