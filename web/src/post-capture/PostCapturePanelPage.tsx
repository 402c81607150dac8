import { Placeholder } from '../components/Placeholder';

// The panel shown once a capture is uploaded; it comes with the recording
// flow work.
export const PostCapturePanelPage = () => (
  <Placeholder page="post-capture-panel" title="Post-capture panel" />
);
