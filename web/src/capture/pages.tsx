import { Placeholder } from '../components/Placeholder';

// The pages a capture starts from; each comes with the capture pages work.
export const RegionSelectorPage = () => (
  <Placeholder page="region-selector" title="Region selector" />
);
export const MonitorPickerPage = () => <Placeholder page="monitor-picker" title="Monitor picker" />;
export const CaptureLauncherPage = () => (
  <Placeholder page="capture-launcher" title="Capture launcher" />
);
