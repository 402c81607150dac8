// The main page's long-lived work, mounted once above the health and
// sign-in gates: the pending uploads with the bridge that feeds them and
// the taskbar that shows them, the screen recording controller with its
// listeners, and the capture dispatch that hotkeys, the tray, the launcher
// and the New menu reach. The gates below it cover the window with the
// offline or sign-in screen; they never take this work away, so a recording
// started before a network blip still stops, saves and uploads.
import { useMemo, type ReactNode } from 'react';
import { CaptureCreationProvider } from '../capture';
import { PendingCapturesProvider } from '../pending-captures/store';
import { RecordingFlow } from '../recording';
import type { BackendReach } from '../recording/controller';
import { useStillCaptures } from '../still-captures/StillCaptures';
import { UploadEventBridge } from '../upload/PendingUploads';
import type { HealthPoller } from './health';
import { useSession } from './session';
import { TaskbarProgress } from './taskbar';

export const kOfflineCapture =
  "Zuvor can't reach its server, so it can't capture right now. Try again once you're back online.";
export const kSignedOutCapture = 'Sign in to Zuvor to capture.';

// Why a new capture cannot start now, or null when it can. While the
// stored sign-in is still being checked a capture goes ahead: its upload
// waits for the token.
export function captureRefusal(offline: boolean, signedOut: boolean): string | null {
  if (offline) return kOfflineCapture;
  if (signedOut) return kSignedOutCapture;
  return null;
}

export function PageMachinery({
  health,
  offline,
  children,
}: {
  health: HealthPoller;
  // The backend is out of reach (the offline screen shows).
  offline: boolean;
  children: ReactNode;
}) {
  const { tokens, activeId, status } = useSession();
  const refusal = captureRefusal(offline, status === 'anon');
  const still = useStillCaptures(refusal);
  const backend = useMemo<BackendReach>(
    () => ({
      reachable: () => health.state().status !== 'unavailable',
      check: () => health.check().then((state) => state.status === 'available'),
      whenReachable: (signal) => health.whenAvailable(signal),
    }),
    [health],
  );
  const modes = {
    audio: Boolean(still.flows.openAudioRecorder),
    camera: Boolean(still.flows.openCameraRecorder),
  };
  return (
    <PendingCapturesProvider userId={activeId}>
      <TaskbarProgress />
      <UploadEventBridge />
      <RecordingFlow
        tokens={tokens}
        userId={activeId}
        backend={backend}
        covered={refusal !== null}
        modes={modes}
      >
        {(flows) => (
          <CaptureCreationProvider flows={{ ...still.flows, ...flows }} unavailable={refusal}>
            {children}
            {still.overlay}
          </CaptureCreationProvider>
        )}
      </RecordingFlow>
    </PendingCapturesProvider>
  );
}
