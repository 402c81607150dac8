// The camera bubble's camera: started when the bubble is shown, stopped when
// it is hidden, and reported to the application ("stream-ready" with the
// camera in use and the cameras there are, or "stream-error" with the
// reason), which waits for that report before it counts the bubble as up.

export const kStreamReadyEvent = 'zuvor:camera-overlay:stream-ready';
export const kStreamErrorEvent = 'zuvor:camera-overlay:stream-error';
export const kTeardownEvent = 'zuvor:camera-overlay:teardown';
export const kCamStateEvent = 'zuvor:recorder:cam-state';

export interface CameraDevice {
  id: string;
  label: string;
}

export interface StreamReadyPayload {
  deviceId: string;
  trackCount: number;
  devices: CameraDevice[];
}

export interface StreamErrorPayload {
  message: string;
}

// The cameras of a device list, in its order; a camera the browser gives no
// label (no permission yet) is "Camera N", counted from 1 among cameras.
export function cameraList(
  devices: readonly Pick<MediaDeviceInfo, 'kind' | 'deviceId' | 'label'>[],
): CameraDevice[] {
  return devices
    .filter((device) => device.kind === 'videoinput')
    .map((device, index) => ({
      id: device.deviceId,
      label: device.label || `Camera ${index + 1}`,
    }));
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

// What the session needs of the page and the browser; tests give their own.
export interface CameraHost {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  emit(event: string, payload: unknown): Promise<void>;
  // The stream to show, or null to show nothing.
  attach(stream: MediaStream | null): void;
}

export interface CameraSession {
  // The bubble is up: starts the camera, or reports the running one again.
  request(): Promise<void>;
  // The bubble goes away: the camera is released.
  teardown(): void;
}

export function createCameraSession(host: CameraHost): CameraSession {
  let stream: MediaStream | null = null;
  let starting: Promise<void> | null = null;
  // Counts teardowns, so that a start that finishes after one lets its
  // camera go instead of showing it.
  let generation = 0;

  const report = async (running: MediaStream) => {
    let devices: CameraDevice[] = [];
    try {
      devices = cameraList(await host.enumerateDevices());
    } catch {
      // The list is extra; the stream runs without it.
    }
    const video = running.getVideoTracks();
    const payload: StreamReadyPayload = {
      deviceId: video[0]?.getSettings().deviceId ?? '',
      trackCount: video.length,
      devices,
    };
    await host.emit(kStreamReadyEvent, payload).catch(() => {});
  };

  const start = async () => {
    const mine = generation;
    let opened: MediaStream;
    try {
      opened = await host.getUserMedia({ video: true, audio: false });
    } catch (error) {
      if (mine !== generation) return;
      const payload: StreamErrorPayload = { message: errorText(error) };
      await host.emit(kStreamErrorEvent, payload).catch(() => {});
      return;
    }
    if (mine !== generation) {
      for (const track of opened.getTracks()) track.stop();
      return;
    }
    stream = opened;
    host.attach(opened);
    await report(opened);
  };

  return {
    async request() {
      if (stream) return report(stream);
      if (starting) return starting;
      starting = start().finally(() => {
        starting = null;
      });
      return starting;
    },
    teardown() {
      generation += 1;
      starting = null;
      if (stream) for (const track of stream.getTracks()) track.stop();
      stream = null;
      host.attach(null);
    },
  };
}
