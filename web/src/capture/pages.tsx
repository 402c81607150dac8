// The pages a capture starts from, one per overlay surface.
export { CaptureLauncherPage } from './CaptureLauncherPage';
export { MonitorPickerPage } from './MonitorPickerPage';
export { RegionOverlayPage as RegionSelectorPage } from './RegionOverlayPage';
