// What the main window takes from the recording feature.
export { RecordingFlow } from './RecordingFlow';
