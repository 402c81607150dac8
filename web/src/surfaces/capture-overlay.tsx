// The region and monitor selection overlays.
import { startSurface } from '../boot/start';
import { MonitorPickerPage } from '../capture/MonitorPickerPage';
import { RegionOverlayPage } from '../capture/RegionOverlayPage';

startSurface({
  root: (surface) =>
    surface.id === 'monitor-overlay' ? <MonitorPickerPage /> : <RegionOverlayPage />,
});
