// The recorder controls' state: what the recorders announce, what the user
// toggled, and the values the panel derives from both. Pure, so that every
// announcement can be checked on its own.
import type { VideoScope } from '../capture';
import type { RecorderPipelineStatus } from './recordingTypes';

export type ControlsState = 'starting' | 'armed' | 'recording' | 'paused' | 'stopping';
export type ControlsMode = 'video' | 'audio' | 'camera';
export type Touchable = 'cam' | 'mic' | 'computer' | 'device' | 'main';

export interface Controls {
  state: ControlsState;
  mode: ControlsMode;
  mic: boolean;
  computer: boolean;
  cam: boolean;
  micDeviceId: string | null;
  audioSupported: boolean;
  computerAudioSupported: boolean;
  pauseSupported: boolean;
  audioOnly: boolean;
  mainVisible: boolean;
  aiAvailable: boolean;
  aiEnabled: boolean;
  captions: boolean | null;
  pipeline: RecorderPipelineStatus | null;
  startedAtMs: number | null;
  pausedTotalMs: number;
  pauseStartedAtMs: number | null;
  touched: ReadonlySet<Touchable>;
  startPending: boolean;
  scope: VideoScope | null;
  scopeLabel: string;
}

export const initialControls: Controls = {
  state: 'starting',
  mode: 'video',
  mic: true,
  computer: false,
  cam: false,
  micDeviceId: null,
  audioSupported: true,
  computerAudioSupported: true,
  pauseSupported: true,
  audioOnly: false,
  mainVisible: true,
  aiAvailable: false,
  aiEnabled: false,
  captions: null,
  pipeline: null,
  startedAtMs: null,
  pausedTotalMs: 0,
  pauseStartedAtMs: null,
  touched: new Set(),
  startPending: false,
  scope: null,
  scopeLabel: '',
};

// Layout, in logical pixels: the panel's window and the parts that add to
// its height.
export const kWindowWidth_px = 432;
export const kBaseHeight_px = 214;
export const kCameraTileWidth_px = 372;
export const kCameraTileGap_px = 10;
export const kTranscriptPart_px = 268;

export function windowHeight(options: {
  cameraTile: boolean;
  cameraAspect: number;
  transcript: boolean;
}): number {
  let height = kBaseHeight_px;
  if (options.cameraTile) {
    height += Math.round(kCameraTileWidth_px / options.cameraAspect) + kCameraTileGap_px;
  }
  if (options.transcript) height += kTranscriptPart_px;
  return height;
}

export const screenMode = (c: Controls) => c.mode === 'video';
export const cameraRecords = (c: Controls) => c.cam && !screenMode(c);
export const computerAudioUsable = (c: Controls) => c.computerAudioSupported && !cameraRecords(c);
export const captionsAvailable = (c: Controls) =>
  c.aiEnabled && (c.mic || c.computer || (c.cam && c.mic));
export const captionsShown = (c: Controls) =>
  captionsAvailable(c) && (c.captions ?? captionsAvailable(c));
export const startDisabled = (c: Controls) => c.audioOnly && !c.mic && !c.computer && !c.cam;

// "mm:ss" of the elapsed milliseconds.
export function clock(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  const mm = String(Math.floor(seconds / 60)).padStart(2, '0');
  return `${mm}:${String(seconds % 60).padStart(2, '0')}`;
}

export function elapsed(c: Controls, now: number): number {
  if (c.startedAtMs === null) return 0;
  const pause = c.pauseStartedAtMs === null ? 0 : now - c.pauseStartedAtMs;
  return Math.max(0, now - c.startedAtMs - c.pausedTotalMs - pause);
}

export const stateWord: Record<ControlsState, string> = {
  armed: 'Ready',
  starting: 'Starting',
  stopping: 'Stopping',
  paused: 'Paused',
  recording: 'Recording',
};

interface AudioAnnouncement {
  withAudio?: unknown;
  initialAudio?: unknown;
  audioOptions?: { microphone?: unknown; computer?: unknown; micDeviceId?: unknown } | null;
  initialAudioOptions?: { microphone?: unknown; computer?: unknown; micDeviceId?: unknown } | null;
}

function audioFrom(
  c: Controls,
  options: AudioAnnouncement['audioOptions'],
  plain: unknown,
  keepTouched: boolean,
): Pick<Controls, 'mic' | 'computer' | 'micDeviceId'> {
  const keep = (field: Touchable) => keepTouched && c.touched.has(field);
  const mic = options ? options.microphone === true : plain === true;
  const computer = options ? options.computer === true : false;
  const device = options && typeof options.micDeviceId === 'string' ? options.micDeviceId : null;
  return {
    mic: keep('mic') ? c.mic : mic,
    computer: keep('computer') ? c.computer : computer,
    micDeviceId: keep('device') ? c.micDeviceId : device,
  };
}

// Each time the panel is shown: the mode, and a clean slate for it.
export function configure(c: Controls, mode: ControlsMode, micOnStart: boolean): Controls {
  const base: Controls = {
    ...c,
    mode,
    cam: false,
    startedAtMs: null,
    pausedTotalMs: 0,
    pauseStartedAtMs: null,
    touched: new Set(),
    startPending: false,
  };
  if (mode === 'camera') {
    return {
      ...base,
      state: 'armed',
      audioOnly: false,
      scopeLabel: '',
      pauseSupported: false,
      cam: true,
      mic: micOnStart,
      computer: false,
    };
  }
  if (mode === 'audio') {
    return {
      ...base,
      state: 'armed',
      audioOnly: true,
      audioSupported: true,
      computerAudioSupported: true,
      pauseSupported: true,
      scopeLabel: '',
      mic: true,
      computer: false,
      micDeviceId: null,
      captions: null,
      aiAvailable: true,
    };
  }
  return base;
}

export function onArmed(c: Controls, p: Record<string, unknown>): Controls {
  if (c.startPending) return c;
  const a = p as AudioAnnouncement & Record<string, unknown>;
  const audioOnly = a.audioOnly === true;
  const next: Controls = {
    ...c,
    ...audioFrom(c, a.initialAudioOptions, a.initialAudio, true),
    startedAtMs: null,
    pausedTotalMs: 0,
    pauseStartedAtMs: null,
    scope: (a.scope as VideoScope | undefined) ?? null,
    scopeLabel: typeof a.scopeLabel === 'string' ? a.scopeLabel : '',
    audioSupported: a.audioSupported !== false,
    computerAudioSupported: a.computerAudioSupported === true,
    pauseSupported: a.pauseSupported !== false,
    cam: c.touched.has('cam') ? c.cam : a.initialCam === true,
    audioOnly,
    aiAvailable: a.aiAvailable === true,
    aiEnabled: a.aiEnabled === true,
    captions: null,
    state: 'armed',
  };
  if (!audioOnly && !c.touched.has('main') && typeof a.initialMainVisible === 'boolean') {
    next.mainVisible = a.initialMainVisible;
  }
  return next;
}

export function onStarted(c: Controls, p: Record<string, unknown>, now: number): Controls {
  const a = p as AudioAnnouncement & Record<string, unknown>;
  const audio = audioFrom(c, a.audioOptions, a.withAudio, false);
  return {
    ...c,
    ...audio,
    startedAtMs: typeof a.startedAtMs === 'number' ? a.startedAtMs : now,
    pausedTotalMs: 0,
    pauseStartedAtMs: null,
    scope: (a.scope as VideoScope | undefined) ?? c.scope,
    scopeLabel: typeof a.scopeLabel === 'string' ? a.scopeLabel : c.scopeLabel,
    pauseSupported: a.pauseSupported !== false,
    audioOnly: typeof a.audioOnly === 'boolean' ? a.audioOnly : c.audioOnly,
    aiAvailable: typeof a.aiAvailable === 'boolean' ? a.aiAvailable : c.aiAvailable,
    aiEnabled: typeof a.aiEnabled === 'boolean' ? a.aiEnabled : c.aiEnabled,
    pipeline: {
      mode: 'full-upload',
      videoStatus: 'off',
      transcriptStatus: audio.mic && !audio.computer ? 'waiting' : 'off',
      videoSegmentsUploaded: 0,
      transcriptChunksUploaded: 0,
      liveVideoSegmentMs: typeof a.liveVideoSegmentMs === 'number' ? a.liveVideoSegmentMs : 0,
      liveTranscriptChunkMs:
        typeof a.liveTranscriptChunkMs === 'number' ? a.liveTranscriptChunkMs : 0,
    },
    startPending: false,
    state: 'recording',
  };
}

export function onSessionEnded(c: Controls): Controls {
  return {
    ...c,
    startedAtMs: null,
    pausedTotalMs: 0,
    pauseStartedAtMs: null,
    scope: null,
    pipeline: null,
    captions: null,
    startPending: false,
    state: 'armed',
  };
}

export function onPipelineStatus(c: Controls, p: RecorderPipelineStatus): Controls {
  const merged: RecorderPipelineStatus = { ...(c.pipeline ?? {}), ...p };
  if (!('lastError' in p)) merged.lastError = c.pipeline?.lastError ?? null;
  return { ...c, pipeline: merged };
}

export function touch(c: Controls, field: Touchable, change: Partial<Controls>): Controls {
  const touched = new Set(c.touched);
  touched.add(field);
  return { ...c, ...change, touched };
}
