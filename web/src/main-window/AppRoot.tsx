import { AuthGate } from '../auth/AuthGate';
import { Placeholder } from '../components/Placeholder';

// The main window's application root (gates, signed-in shell, routes); the
// signed-in shell comes with the main window shell work.
export function AppRoot() {
  return (
    <div data-zuvor-page="app-root" className="zuvor-app-root" style={{ height: '100%' }}>
      <AuthGate signedIn={<Placeholder page="signed-in" title="Zuvor" />} />
    </div>
  );
}
