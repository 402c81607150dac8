// The debugger window.
import { StrictMode } from 'react';
import { startSurface } from '../boot/start';
import { DebuggerPage } from '../debugger/DebuggerPage';
import { ThemeProvider } from '../theme/ThemeProvider';

startSurface({
  root: () => (
    <StrictMode>
      <ThemeProvider>
        <DebuggerPage />
      </ThemeProvider>
    </StrictMode>
  ),
});
