import { describe, expect, it } from 'vitest';
import {
  cameraList,
  createCameraSession,
  kStreamErrorEvent,
  kStreamReadyEvent,
  type CameraHost,
} from './cameraOverlay';

interface FakeTrack {
  stopped: boolean;
  stop(): void;
  getSettings(): { deviceId: string };
}

function fakeStream(deviceId: string): { stream: MediaStream; tracks: FakeTrack[] } {
  const tracks: FakeTrack[] = [
    {
      stopped: false,
      stop() {
        this.stopped = true;
      },
      getSettings: () => ({ deviceId }),
    },
  ];
  const stream = {
    getTracks: () => tracks,
    getVideoTracks: () => tracks,
  } as unknown as MediaStream;
  return { stream, tracks };
}

function device(kind: MediaDeviceKind, deviceId: string, label: string): MediaDeviceInfo {
  return { kind, deviceId, label, groupId: '', toJSON: () => ({}) } as MediaDeviceInfo;
}

// A host whose camera opens when the test says so.
function host(open: () => Promise<MediaStream>) {
  const emitted: Array<[string, unknown]> = [];
  const attached: Array<MediaStream | null> = [];
  let opens = 0;
  const h: CameraHost = {
    getUserMedia: () => {
      opens += 1;
      return open();
    },
    enumerateDevices: async () => [
      device('audioinput', 'mic', 'Mic'),
      device('videoinput', 'cam-1', ''),
    ],
    emit: async (event, payload) => {
      emitted.push([event, payload]);
    },
    attach: (stream) => attached.push(stream),
  };
  return { h, emitted, attached, opens: () => opens };
}

describe('camera list', () => {
  it('keeps cameras only and names the unlabelled ones by their place', () => {
    expect(
      cameraList([
        device('videoinput', 'a', 'Front'),
        device('audioinput', 'm', 'Mic'),
        device('videoinput', 'b', ''),
      ]),
    ).toEqual([
      { id: 'a', label: 'Front' },
      { id: 'b', label: 'Camera 2' },
    ]);
  });
});

describe('camera session', () => {
  it('reports the running camera once per request, opening it once', async () => {
    const { stream } = fakeStream('cam-1');
    const t = host(async () => stream);
    const session = createCameraSession(t.h);
    await Promise.all([session.request(), session.request()]);
    await session.request();
    expect(t.opens()).toBe(1);
    const ready = {
      deviceId: 'cam-1',
      trackCount: 1,
      devices: [{ id: 'cam-1', label: 'Camera 1' }],
    };
    expect(t.emitted).toEqual([
      [kStreamReadyEvent, ready],
      [kStreamReadyEvent, ready],
    ]);
    expect(t.attached).toEqual([stream]);
  });

  it('reports why the camera did not start', async () => {
    const t = host(async () => {
      throw new DOMException('Permission denied', 'NotAllowedError');
    });
    await createCameraSession(t.h).request();
    expect(t.emitted).toEqual([[kStreamErrorEvent, { message: 'Permission denied' }]]);
  });

  it('lets go of a camera that opens after the bubble went away, and starts afresh', async () => {
    const first = fakeStream('cam-1');
    let release: (stream: MediaStream) => void = () => {};
    const t = host(() => new Promise<MediaStream>((resolve) => (release = resolve)));
    const session = createCameraSession(t.h);
    const pending = session.request();
    session.teardown();
    release(first.stream);
    await pending;
    expect(first.tracks[0]?.stopped).toBe(true);
    expect(t.emitted).toEqual([]);

    const second = fakeStream('cam-1');
    const again = session.request();
    release(second.stream);
    await again;
    expect(t.opens()).toBe(2);
    expect(t.emitted.map(([event]) => event)).toEqual([kStreamReadyEvent]);
    session.teardown();
    expect(second.tracks[0]?.stopped).toBe(true);
    expect(t.attached.at(-1)).toBeNull();
  });
});
