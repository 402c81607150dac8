export { CameraOverlayPage } from './CameraOverlayPage';
export { RecorderControlsPage } from './RecorderControlsPage';
