import { Placeholder } from './Placeholder';

// The capture windows' pages; each comes with the capture pages work.
export const RegionSelectorPage = () => (
  <Placeholder page="region-selector" title="Region selector" />
);
export const MonitorPickerPage = () => <Placeholder page="monitor-picker" title="Monitor picker" />;
export const CameraOverlayPage = () => <Placeholder page="camera-overlay" title="Camera overlay" />;
export const RecorderControlsPage = () => (
  <Placeholder page="recorder-controls" title="Recorder controls" />
);
export const PostCapturePanelPage = () => (
  <Placeholder page="post-capture-panel" title="Post-capture panel" />
);
export const CaptureLauncherPage = () => (
  <Placeholder page="capture-launcher" title="Capture launcher" />
);
// Comes with the cache registry and debugger window work.
export const DebuggerPage = () => <Placeholder page="debugger" title="Debugger" />;
