// The screen recording flow of the main page: one controller for the page,
// the events the small windows send it, the record links that arm the next
// capture, its messages and the recovery banner. It hands the creation
// context the recording flows.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { TokenProvider } from '../api';
import { armRecordSession, parseRecordLink, recordRequestToast } from '../auth/recordLinks';
import type { CaptureFlows } from '../capture';
import { emit, listen } from '../native';
import { deepLinkEvent } from '../native/deep-link';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { recordingController, type BackendReach, type OtherModes } from './controller';
import { RecoveryBanner } from './RecoveryBanner';
import { uploadRecording, type RecordingUploadOptions } from './recordingUpload';
import type { PreparedRecording, UploadResult } from './recordingTypes';
import { Toast, type ToastMessage } from '../components/Toast';

// Long enough to read a short line, short enough not to sit over the next one.
const kToast_ms = 3500;
// A request from another program asks the user to act: it stays longer.
const kRecordRequestToast_ms = 7000;

export interface RecordingFlowProps {
  tokens: TokenProvider;
  userId: string | null;
  // The upload of a stopped recording; the pipeline's own by default.
  upload?: (
    tokens: TokenProvider,
    prepared: PreparedRecording,
    options?: RecordingUploadOptions,
  ) => Promise<UploadResult>;
  // Whether the backend answers; a stopped recording waits for it before
  // its upload. Without it every upload starts at once.
  backend?: BackendReach;
  // The offline or sign-in screen covers the window: the banner waits.
  covered?: boolean;
  // Which other recorders the recorder controls can switch to.
  modes?: OtherModes;
  children: (flows: CaptureFlows) => ReactNode;
}

export function RecordingFlow({
  tokens,
  userId,
  upload,
  backend,
  covered = false,
  modes,
  children,
}: RecordingFlowProps) {
  const controller = recordingController();
  const audioMode = modes?.audio ?? false;
  const cameraMode = modes?.camera ?? false;
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    controller.configure({
      tokens: () => (userId ? tokens : null),
      userId: () => userId,
      uploadRecording: (prepared, options) =>
        (upload ?? uploadRecording)(tokens, prepared, options),
      backend,
      modes: { audio: audioMode, camera: cameraMode },
      toast: (text, kind = 'info', duration_ms = kToast_ms) => {
        clearTimeout(toastTimer.current);
        if (text === null) return setToast(null);
        setToast({ text, kind });
        toastTimer.current = setTimeout(() => setToast(null), duration_ms);
      },
    });
  }, [controller, tokens, userId, upload, backend, audioMode, cameraMode]);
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
      // An outside tool asks for a capture to be sent back to it: the next
      // share or recording draft carries its session.
      [deepLinkEvent]: (p) => {
        const url = (p as { url?: unknown } | null)?.url;
        const request = typeof url === 'string' ? parseRecordLink(url) : null;
        if (!request) return;
        armRecordSession(request);
        lifecycleBreadcrumb('record_link_armed', { hasIntent: request.intent !== null });
        c.showMessage(recordRequestToast(request.intent), 'info', kRecordRequestToast_ms);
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
      <div data-zuvor-part="recovery" style={{ display: covered ? 'none' : 'contents' }}>
        <RecoveryBanner key={userId ?? ''} tokens={tokens} userId={userId} />
      </div>
      {toast && <Toast part="recording-toast" toast={toast} />}
    </>
  );
}
