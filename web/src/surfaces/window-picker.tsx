// The standalone window picker.
import { startSurface } from '../boot/start';
import { WindowPickerRoot } from '../capture/WindowPickerRoot';
import { CrashBoundary } from '../telemetry/CrashBoundary';

startSurface({
  root: (_surface, search) => (
    <CrashBoundary kind="overlay">
      <WindowPickerRoot search={search} />
    </CrashBoundary>
  ),
});
