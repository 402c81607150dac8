// What the main window takes from the capture feature.
export { CaptureCreationProvider, useZuvoCreation, useOptionalZuvoCreation } from './creation';
export type { CaptureFlows, CreationContextValue, VideoScope } from './creationTypes';
export { NewZuvoButton, newZuvoTooltip } from './NewZuvoMenu';
export { MonitorPickerCancelled, pickDisplay, RegionSelector, WindowPicker } from './selectors';
