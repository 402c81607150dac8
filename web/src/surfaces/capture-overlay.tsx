// The region and monitor selection overlays.
import { startSurface } from '../boot/start';
import { MonitorPickerPage } from '../capture/MonitorPickerPage';
import { RegionOverlayRoot } from '../capture/RegionOverlayRoot';

startSurface({
  root: (surface) =>
    surface.id === 'monitor-overlay' ? <MonitorPickerPage /> : <RegionOverlayRoot />,
});
