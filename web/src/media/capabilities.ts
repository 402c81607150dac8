// What this web view can do with media, found out by trying rather than by
// the presence of a name: the desktop's web view has a MediaRecorder that
// throws when made, and plays H.264/AAC only when the system has the
// decoders. Features that need one of these ask `mediaCapabilities()` and
// fall back where it says no.
import { captureWorkletUrl } from './wavRecorder';

// The types the pages play, by what they are for.
export const playbackTypes = {
  // What the program's recorder writes (H.264 Constrained Baseline, AAC-LC).
  recordingMp4: 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"',
  webm: 'video/webm; codecs="vp8, opus"',
  wav: 'audio/wav',
} as const;
export type PlaybackKind = keyof typeof playbackTypes;

export interface Capability {
  usable: boolean;
  // Why not, in the web view's words where it gave any.
  reason?: string;
}

export interface MediaCapabilities {
  // canPlayType's answers: "" (no), "maybe", "probably".
  canPlay: Record<PlaybackKind, string>;
  // The recorder's own files play in a <video>.
  recordingPlayback: Capability;
  // A MediaRecorder made on a stream gives bytes.
  mediaRecorder: Capability;
  // The capture worklet loads: the WAV recorder can run.
  audioWorklet: Capability;
}

// What the probe touches, so that a test can stand in for the web view.
export interface ProbeHost {
  canPlayType(type: string): string;
  // The web view's MediaRecorder, if it names one.
  MediaRecorder: (new (stream: MediaStream) => MediaRecorder) | undefined;
  // An audio context, if the web view has them.
  AudioContext: (new () => AudioContext) | undefined;
}

export function pageProbeHost(): ProbeHost {
  return {
    canPlayType: (type) => document.createElement('video').canPlayType(type),
    MediaRecorder: typeof MediaRecorder === 'undefined' ? undefined : MediaRecorder,
    AudioContext: typeof AudioContext === 'undefined' ? undefined : AudioContext,
  };
}

// A recorder that works hands out its first bytes at once when asked;
// one that has not within this long is taken as not working.
const kRecorderData_ms = 1500;

function reasonOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function probeMediaRecorder(host: ProbeHost): Promise<Capability> {
  if (!host.MediaRecorder) return { usable: false, reason: 'no MediaRecorder' };
  if (!host.AudioContext) return { usable: false, reason: 'no audio context to record' };
  const context = new host.AudioContext();
  try {
    // A stream of the page's own making: no device, no permission asked.
    const stream = context.createMediaStreamDestination().stream;
    const recorder = new host.MediaRecorder(stream);
    const bytes = await new Promise<number>((resolve, reject) => {
      const timer = setTimeout(() => resolve(0), kRecorderData_ms);
      recorder.ondataavailable = (event) => {
        clearTimeout(timer);
        resolve(event.data.size);
      };
      recorder.onerror = (event) => {
        clearTimeout(timer);
        reject(
          new Error(`recorder error: ${(event as Event & { error?: unknown }).error ?? 'unknown'}`),
        );
      };
      recorder.start();
      recorder.requestData();
    });
    if (recorder.state !== 'inactive') recorder.stop();
    return bytes > 0 ? { usable: true } : { usable: false, reason: 'the recorder gave no data' };
  } catch (error) {
    return { usable: false, reason: reasonOf(error) };
  } finally {
    void context.close().catch(() => {});
  }
}

async function probeAudioWorklet(host: ProbeHost): Promise<Capability> {
  if (!host.AudioContext) return { usable: false, reason: 'no audio context' };
  const context = new host.AudioContext();
  try {
    if (!context.audioWorklet) return { usable: false, reason: 'no audio worklet' };
    await context.audioWorklet.addModule(captureWorkletUrl);
    return { usable: true };
  } catch (error) {
    return { usable: false, reason: reasonOf(error) };
  } finally {
    void context.close().catch(() => {});
  }
}

export async function probeMediaCapabilities(
  host: ProbeHost = pageProbeHost(),
): Promise<MediaCapabilities> {
  const canPlay = Object.fromEntries(
    Object.entries(playbackTypes).map(([kind, type]) => [kind, host.canPlayType(type)]),
  ) as Record<PlaybackKind, string>;
  const [mediaRecorder, audioWorklet] = await Promise.all([
    probeMediaRecorder(host),
    probeAudioWorklet(host),
  ]);
  return {
    canPlay,
    recordingPlayback:
      canPlay.recordingMp4 === ''
        ? { usable: false, reason: 'no H.264/AAC decoder' }
        : { usable: true },
    mediaRecorder,
    audioWorklet,
  };
}

let probed: Promise<MediaCapabilities> | null = null;

// The page's answer, found out once (the web view does not change under it).
export function mediaCapabilities(): Promise<MediaCapabilities> {
  probed ??= probeMediaCapabilities();
  return probed;
}
