import { Placeholder } from '../components/Placeholder';

// The windows beside a running recording; each comes with the recording
// flow work.
export const CameraOverlayPage = () => <Placeholder page="camera-overlay" title="Camera overlay" />;
export const RecorderControlsPage = () => (
  <Placeholder page="recorder-controls" title="Recorder controls" />
);
