import { Placeholder } from '../components/Placeholder';

// The main window's application root (gates, signed-in shell, routes); it
// comes with the main window shell work.
export function AppRoot() {
  return <Placeholder page="app-root" title="Zuvor" />;
}
