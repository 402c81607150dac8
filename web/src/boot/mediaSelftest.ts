// `selftest=media`: what this web view does with media, for the test that
// runs the pages inside the program. The self-test's answer is the media
// probe's; `window.__zuvor_media_selftest` then offers the two things the
// test checks by their result: a recording of the program's own recorder
// played in the page (a decoded frame drawn and read back), and a short
// microphone take through the WAV recorder.
import { mediaCapabilities, type MediaCapabilities } from '../media/capabilities';
import { encodeWav, interleavePcm16 } from '../media/wav';
import { startWavRecording } from '../media/wavRecorder';
import { invoke } from '../native';

export interface PlayedRecording {
  duration: number;
  videoWidth: number;
  videoHeight: number;
  // The frame shown a second into the take (or half way through a shorter
  // one), scaled to `frameWidth` pixels wide: RGBA rows, base64.
  frame: { width: number; height: number; rgba: string };
  // Audio the player decoded while playing; null where the web view does
  // not count it.
  audioDecodedBytes: number | null;
  // The recording's sound as the page decodes it (decodeAudioData): its
  // first channel's first seconds as a WAV file, base64.
  sound: { sampleRate: number; duration: number; wav: string };
  error?: string;
}

export interface MicrophoneTake {
  sampleRate: number;
  channels: number;
  frames: number;
  wav: string; // the file, base64
}

export interface MediaSelftest {
  capabilities(): Promise<MediaCapabilities>;
  playRecording(path: string, frameWidth: number): Promise<PlayedRecording>;
  // The default microphone, or the one the desktop names `label`.
  recordMicrophone(duration_ms: number, label?: string): Promise<MicrophoneTake>;
}

declare global {
  interface Window {
    __zuvor_media_selftest?: MediaSelftest;
  }
}

// How long playing may take to start, a frame to arrive and so on, on a
// loaded machine; a web view that cannot play fails long before.
const kPlayerStep_ms = 20_000;
// The microphone's first blocks may take a while to come on a loaded machine.
const kMicrophoneSlack_ms = 15_000;
const kMicrophonePoll_ms = 50;
// Played this far before the frame is drawn and the decoded audio counted.
const kPlayedOn_s = 1;
// The decoded sound handed back: enough to tell its tone.
const kSoundBack_s = 2;
const kSoundRate_hz = 48000;

function base64(bytes: Uint8Array): string {
  let text = '';
  const step = 0x8000;
  for (let at = 0; at < bytes.length; at += step) {
    text += String.fromCharCode(...bytes.subarray(at, at + step));
  }
  return btoa(text);
}

function within<T>(step: string, promise: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${step}: timed out`)), kPlayerStep_ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? new Error(`${step}: ${error.message}`) : error);
      },
    );
  });
}

function mediaEvent(video: HTMLVideoElement, name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    video.addEventListener(name, () => resolve(), { once: true });
    video.addEventListener(
      'error',
      () =>
        reject(new Error(`media error ${video.error?.code ?? '?'} ${video.error?.message ?? ''}`)),
      { once: true },
    );
  });
}

// The player in front of the page, where a person sees it.
function playerPanel(): { panel: HTMLElement; video: HTMLVideoElement; canvas: HTMLCanvasElement } {
  document.querySelector('[data-zuvor-media-selftest]')?.remove();
  const panel = document.createElement('div');
  panel.dataset.zuvorMediaSelftest = '';
  panel.style.cssText =
    'position:fixed;inset:0;z-index:2147483647;background:#15171c;color:#e8e8ea;' +
    'font:13px system-ui,sans-serif;display:flex;flex-direction:column;gap:8px;padding:12px;';
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;gap:12px;flex:1;min-height:0;';
  const video = document.createElement('video');
  video.style.cssText = 'flex:2;min-width:0;max-height:100%;background:#000;';
  video.playsInline = true;
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'flex:1;min-width:0;align-self:flex-start;image-rendering:pixelated;';
  row.append(video, canvas);
  panel.append(row);
  document.body.append(panel);
  return { panel, video, canvas };
}

async function playRecording(path: string, frameWidth: number): Promise<PlayedRecording> {
  const bytes = await within('read the recording', invoke<ArrayBuffer>('fs_read_bytes', { path }));
  const url = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
  const { panel, video, canvas } = playerPanel();
  const caption = document.createElement('div');
  caption.textContent = `${path} (${bytes.byteLength} bytes)`;
  panel.append(caption);

  const loaded = mediaEvent(video, 'loadeddata');
  video.src = url;
  await within('load the recording', loaded);
  const started = new Promise<void>((resolve) => video.requestVideoFrameCallback(() => resolve()));
  await within('start playing', video.play());
  await within('a decoded frame', started);
  // On into the take, past its first frames (the recording may begin on
  // the screen before its picture settled), and that frame drawn.
  const target = Math.min(kPlayedOn_s, video.duration / 2);
  await within(
    'play on',
    new Promise<void>((resolve) => {
      const check = () => {
        if (video.currentTime >= target || video.ended) resolve();
        else video.requestVideoFrameCallback(check);
      };
      check();
    }),
  );

  // What the player shows, at the video's size on the panel's canvas, and
  // small for the answer.
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext('2d')!.drawImage(video, 0, 0);
  const small = document.createElement('canvas');
  small.width = frameWidth;
  small.height = Math.max(1, Math.round((frameWidth * video.videoHeight) / video.videoWidth));
  const pen = small.getContext('2d')!;
  pen.drawImage(canvas, 0, 0, small.width, small.height);
  const pixels = pen.getImageData(0, 0, small.width, small.height).data;
  const counted = (video as HTMLVideoElement & { webkitAudioDecodedByteCount?: number })
    .webkitAudioDecodedByteCount;
  const decoder = new OfflineAudioContext({
    numberOfChannels: 1,
    length: 1,
    sampleRate: kSoundRate_hz,
  });
  const sound = await within('decode the sound', decoder.decodeAudioData(bytes.slice(0)));
  const first = sound.getChannelData(0).subarray(0, kSoundBack_s * sound.sampleRate);
  const pcm = new Int16Array(first.length);
  interleavePcm16([first], pcm);
  caption.textContent += ` · ${video.videoWidth}×${video.videoHeight}, ${video.duration.toFixed(2)} s`;
  return {
    duration: video.duration,
    videoWidth: video.videoWidth,
    videoHeight: video.videoHeight,
    frame: {
      width: small.width,
      height: small.height,
      rgba: base64(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength)),
    },
    audioDecodedBytes: typeof counted === 'number' ? counted : null,
    sound: {
      sampleRate: sound.sampleRate,
      duration: sound.duration,
      wav: base64(encodeWav({ sampleRate: sound.sampleRate, channels: 1 }, [pcm])),
    },
  };
}

// The id of the microphone the desktop names `label`. Names are given
// once the page may use the microphone, which asking for it settles.
async function microphoneNamed(label: string): Promise<string> {
  const inputs = async () =>
    (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  let found = await inputs();
  if (!found.some((d) => d.label !== '')) {
    const asked = await navigator.mediaDevices.getUserMedia({ audio: true });
    asked.getTracks().forEach((track) => track.stop());
    found = await inputs();
  }
  const device = found.find((d) => d.label === label);
  if (!device)
    throw new Error(
      `microphone: no "${label}" among ${found.map((d) => `"${d.label}"`).join(', ')}`,
    );
  return device.deviceId;
}

async function recordMicrophone(duration_ms: number, label?: string): Promise<MicrophoneTake> {
  // The microphone as it is: the test listens for its tone.
  const raw = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
  const audio =
    label === undefined ? raw : { ...raw, deviceId: { exact: await microphoneNamed(label) } };
  const recording = await startWavRecording({ audio });
  const wanted = (recording.sampleRate * duration_ms) / 1000;
  const deadline = Date.now() + duration_ms + kMicrophoneSlack_ms;
  while (recording.frames() < wanted) {
    if (Date.now() > deadline) {
      recording.cancel();
      throw new Error(`microphone: ${recording.frames()} of ${wanted} frames arrived`);
    }
    await new Promise((resolve) => setTimeout(resolve, kMicrophonePoll_ms));
  }
  const take = await recording.stop();
  return {
    sampleRate: take.sampleRate,
    channels: take.channels,
    frames: take.frames,
    wav: base64(take.bytes),
  };
}

export async function runMediaSelftest(): Promise<MediaCapabilities> {
  window.__zuvor_media_selftest = {
    capabilities: mediaCapabilities,
    playRecording,
    recordMicrophone,
  };
  return mediaCapabilities();
}
