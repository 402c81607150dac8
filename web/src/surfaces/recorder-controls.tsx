// The recorder controls, a window that lives for the whole run.
import { startSurface } from '../boot/start';
import { RecorderControlsPage } from '../recording/RecorderControlsPage';
import { ThemeProvider } from '../theme/ThemeProvider';

startSurface({
  root: () => (
    <ThemeProvider>
      <RecorderControlsPage />
    </ThemeProvider>
  ),
});
