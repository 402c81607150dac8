import { CaptureCreationProvider } from '../capture';
import { Placeholder } from '../components/Placeholder';

// The main window's application root (gates, signed-in shell, routes); it
// comes with the main window shell work.
export function AppRoot() {
  return (
    <CaptureCreationProvider>
      <Placeholder page="app-root" title="Zuvor" />
    </CaptureCreationProvider>
  );
}
