// The screen recording flow in the signed-in main page: one controller for
// the page, the events the small windows send it, its messages and the
// recovery banner. It hands the creation context the recording flows.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { TokenProvider } from '../api';
import type { CaptureFlows } from '../capture';
import { emit, listen } from '../native';
import { reportFailure } from '../telemetry/report';
import { recordingController } from './controller';
import { RecoveryBanner } from './RecoveryBanner';
import { uploadRecording } from './recordingUpload';
import type { PreparedRecording, UploadResult } from './recordingTypes';
import { Toast, type ToastMessage } from '../components/Toast';

// Long enough to read a short line, short enough not to sit over the next one.
const kToast_ms = 3500;

export interface RecordingFlowProps {
  tokens: TokenProvider;
  userId: string | null;
  // The upload of a stopped recording; the pipeline's own by default.
  upload?: (tokens: TokenProvider, prepared: PreparedRecording) => Promise<UploadResult>;
  children: (flows: CaptureFlows) => ReactNode;
}

export function RecordingFlow({ tokens, userId, upload, children }: RecordingFlowProps) {
  const controller = recordingController();
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    controller.configure({
      tokens: () => (userId ? tokens : null),
      userId: () => userId,
      uploadRecording: (prepared) => (upload ?? uploadRecording)(tokens, prepared),
      toast: (text, kind = 'info', duration_ms = kToast_ms) => {
        clearTimeout(toastTimer.current);
        if (text === null) return setToast(null);
        setToast({ text, kind });
        toastTimer.current = setTimeout(() => setToast(null), duration_ms);
      },
    });
  }, [controller, tokens, userId, upload]);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  // Registered once for the page: the recorder controls, the quit flow and
  // the region overlay reach the controller through these.
  useEffect(() => {
    const c = controller;
    const table: Record<string, (payload: unknown) => void> = {
      'zuvor:recorder:start-clicked': (p) => void c.onStartClicked(p),
      'zuvor:recorder:stop-clicked': () => void c.onStopClicked(),
      'zuvor:recorder:cancel-clicked': () => void c.onCancelClicked(),
      'zuvor:recorder:request-state': () => c.onRequestState(),
      'zuvor:switch-mode': (p) => void c.onSwitchMode(p),
      'zuvor:quit-stop-and-save': () => void c.onQuitStopAndSave(),
      'zuvor:recorder-session-ended': () => c.onSessionEnded(),
      'region:updated': (p) => c.onRegionUpdated(p),
      // The camera overlay waits for this before it hides; no camera side
      // track is recorded with a screen recording yet, so there is nothing
      // to finish first.
      'zuvor:recorder:cam-hide-requested': (p) => {
        const requestId = (p as { requestId?: unknown } | null)?.requestId;
        void emit('zuvor:recorder:cam-hide-ready', { requestId }).catch((error: unknown) =>
          reportFailure(error, 'camera_overlay_recorder_hide_ready'),
        );
      },
    };
    const stops = Object.entries(table).map(([event, run]) =>
      listen(event, ({ payload }) => run(payload)),
    );
    // Whichever recorder runs (screen, audio or camera) stops.
    const stopRecording = () => {
      void emit('zuvor:recorder:stop-clicked').catch(() => {});
      void emit('zuvor:camera-tile:record-stop').catch(() => {});
    };
    window.addEventListener('zuvor:stop-recording', stopRecording);
    return () => {
      window.removeEventListener('zuvor:stop-recording', stopRecording);
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [controller]);

  const flows = useMemo<CaptureFlows>(
    () => ({
      startVideoRecording: (scope, withAudio) =>
        controller.arm(scope, withAudio, { audioSupported: true }),
      quickStartRecording: (withAudio) => controller.quickStart(withAudio),
    }),
    [controller],
  );

  return (
    <>
      {children(flows)}
      <RecoveryBanner key={userId ?? ''} tokens={tokens} userId={userId} />
      {toast && <Toast part="recording-toast" toast={toast} />}
    </>
  );
}
