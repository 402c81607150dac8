import { Placeholder } from '../components/Placeholder';

export { RecorderControlsPage } from './RecorderControlsPage';

// The camera overlay comes with the camera recording work.
export const CameraOverlayPage = () => <Placeholder page="camera-overlay" title="Camera overlay" />;
