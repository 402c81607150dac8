// The camera bubble, a window that lives for the whole run.
import { startSurface } from '../boot/start';
import { CameraOverlayPage } from '../recording/CameraOverlayPage';

startSurface({ root: () => <CameraOverlayPage /> });
