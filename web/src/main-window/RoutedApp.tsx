// The signed-in application under the window's router: one module the page
// loads beside the sign-in, after its first render.
import { HashRouter } from 'react-router';
import { AppRoot } from './AppRoot';

export default function RoutedApp() {
  return (
    <HashRouter>
      <AppRoot />
    </HashRouter>
  );
}
