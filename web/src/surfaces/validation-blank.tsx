// The main window in the camera self-test: an empty page.
import { startSurface } from '../boot/start';

startSurface({ root: () => <div /> });
