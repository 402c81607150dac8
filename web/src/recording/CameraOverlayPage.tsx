// The camera bubble: the user's camera in a round frame that floats beside a
// recording. The application shows and hides the window; the page starts
// its camera when the window comes up and lets it go when it goes away.
import { useEffect, useRef } from 'react';
import { useWindowShape } from '../components/windowShape';
import { emit, invoke, listen } from '../native';
import { createCameraSession, kCamStateEvent, kTeardownEvent } from './cameraOverlay';
import './camera-overlay.css';

export function CameraOverlayPage() {
  useWindowShape();
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const session = createCameraSession({
      getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
      enumerateDevices: () => navigator.mediaDevices.enumerateDevices(),
      emit,
      attach: (stream) => {
        if (!video.current) return;
        video.current.srcObject = stream;
        if (stream) void video.current.play().catch(() => {});
      },
    });
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<{ visible?: unknown }>(kCamStateEvent, ({ payload }) => {
      if (payload?.visible === true) void session.request();
      else if (payload?.visible === false) session.teardown();
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    const onTeardown = () => session.teardown();
    window.addEventListener(kTeardownEvent, onTeardown);
    // Shown before this page had loaded: the announcement went by unheard.
    void invoke<boolean>('is_camera_overlay_visible')
      .then((visible) => {
        if (visible === true && !gone) void session.request();
      })
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener(kTeardownEvent, onTeardown);
      session.teardown();
    };
  }, []);

  return (
    <div className="camera-overlay" data-zuvor-page="camera-overlay">
      <video
        ref={video}
        className="camera-overlay__video"
        data-window-shape
        autoPlay
        muted
        playsInline
      />
    </div>
  );
}
