// "Take a photo": the camera's picture, mirrored, and one frame of it taken
// at full size as a WebP image.
import { useEffect, useRef, useState } from 'react';
import type { ImageRecord } from '../upload';
import './still-captures.css';

// High enough to keep text on a whiteboard readable, small enough to upload fast.
const kPhotoQuality = 0.92;

export interface Photo {
  file: File;
  record: ImageRecord;
}

// "camera-photo-2026-12-15T22-04-09-123.webp" (the ISO time without its "Z").
export function photoName(now: Date = new Date()): string {
  return `camera-photo-${now.toISOString().replace(/[:.]/g, '-').slice(0, -1)}.webp`;
}

export function PhotoDialog({
  cameraId,
  onDone,
}: {
  cameraId?: string | null;
  onDone: (photo: Photo | null) => void;
}) {
  const video = useRef<HTMLVideoElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [device, setDevice] = useState<string | null>(cameraId ?? null);
  const [ready, setReady] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let opened: MediaStream | null = null;
    navigator.mediaDevices
      .getUserMedia({ audio: false, video: device ? { deviceId: { exact: device } } : true })
      .then(async (media) => {
        if (!live) return media.getTracks().forEach((t) => t.stop());
        opened = media;
        setStream(media);
        const all = (await navigator.mediaDevices.enumerateDevices()).filter(
          (d) => d.kind === 'videoinput',
        );
        if (!live) return;
        setDevices(all);
        const inUse = media.getVideoTracks()[0]?.getSettings().deviceId;
        setDevice((current) => current ?? inUse ?? all[0]?.deviceId ?? null);
      })
      .catch((e: unknown) => {
        if (live) setError((e instanceof Error && e.message) || 'Camera access denied');
      });
    return () => {
      live = false;
      opened?.getTracks().forEach((t) => t.stop());
    };
  }, [device]);

  useEffect(() => {
    if (video.current && stream) video.current.srcObject = stream;
  }, [stream]);

  const close = (photo: Photo | null) => {
    stream?.getTracks().forEach((t) => t.stop());
    onDone(photo);
  };

  const capture = async () => {
    const el = video.current;
    if (!el || !el.videoWidth || !el.videoHeight) {
      setError('Camera not ready yet. Try again in a moment.');
      return;
    }
    setCapturing(true);
    try {
      const canvas = document.createElement('canvas');
      canvas.width = el.videoWidth;
      canvas.height = el.videoHeight;
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('Canvas 2D context unavailable');
      ctx.drawImage(el, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob | null>((resolve) =>
        canvas.toBlob(resolve, 'image/webp', kPhotoQuality),
      );
      if (!blob) throw new Error('toBlob failed');
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const file = new File([blob], photoName(), { type: blob.type || 'image/webp' });
      close({
        file,
        record: {
          bytes,
          mimeType: file.type,
          width: canvas.width,
          height: canvas.height,
          scope: 'camera',
          titleHint: 'Camera photo',
        },
      });
    } catch (e) {
      setError((e instanceof Error && e.message) || 'Capture failed');
      setCapturing(false);
    }
  };

  // Escape closes, Tab stays inside the dialog.
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') return close(null);
    if (event.key !== 'Tab' || !dialog.current) return;
    const focusable = [...dialog.current.querySelectorAll<HTMLElement>('button, select')].filter(
      (el) => !(el as HTMLButtonElement).disabled,
    );
    if (focusable.length === 0) return;
    const first = focusable[0]!;
    const last = focusable[focusable.length - 1]!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="zuvor-photo-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && close(null)}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label="Take a photo"
        className="zuvor-photo-dialog"
        onKeyDown={onKeyDown}
      >
        <h2>Take a photo</h2>
        <div className="zuvor-photo-picture">
          <video ref={video} autoPlay muted playsInline onLoadedData={() => setReady(true)} />
          {error && <p className="zuvor-photo-error">{error}</p>}
        </div>
        {devices.length >= 2 && (
          <select
            aria-label="Camera"
            value={device ?? ''}
            onChange={(e) => {
              setReady(false);
              setDevice(e.target.value);
            }}
          >
            {devices.map((d, i) => (
              <option key={d.deviceId} value={d.deviceId}>
                {d.label || `Camera ${i + 1}`}
              </option>
            ))}
          </select>
        )}
        <div className="zuvor-photo-buttons">
          <button type="button" onClick={() => close(null)}>
            Cancel
          </button>
          <button
            type="button"
            disabled={!ready || capturing}
            onClick={() => void capture()}
            autoFocus
          >
            {capturing ? 'Capturing…' : ready ? 'Capture' : 'Starting camera…'}
          </button>
        </div>
      </div>
    </div>
  );
}
