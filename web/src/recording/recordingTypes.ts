// The shapes the screen recording flow passes between the main page, the
// recorder controls and the upload.
import type { VideoScope } from '../capture';

export interface AudioOptions {
  microphone: boolean;
  computer: boolean;
  micDeviceId: string | null;
}

export type RecordingKind = 'Screen' | 'Meeting';

export interface UploadOptions {
  title?: string;
  description?: string;
  meetingContext?: Record<string, unknown>;
}

export interface ArmOptions extends UploadOptions {
  kind?: RecordingKind;
  audioSupported?: boolean;
  computerAudioSupported?: boolean;
}

// "zuvor:recorder:armed".
export interface RecorderArmedPayload {
  scope: VideoScope;
  scopeLabel: string;
  initialAudio: boolean;
  initialAudioOptions: AudioOptions;
  audioSupported: boolean;
  computerAudioSupported: boolean;
  pauseSupported: boolean;
  initialCam: boolean;
  initialMainVisible: boolean;
  aiEnabled: boolean;
  audioOnly?: boolean;
  aiAvailable?: boolean;
}

// "zuvor:recorder:started".
export interface RecorderStartedPayload {
  withAudio: boolean;
  audioOptions: AudioOptions;
  pauseSupported: boolean;
  scope: VideoScope;
  scopeLabel: string;
  recordingKind: RecordingKind;
  startedAtMs: number;
  segmentNative: boolean;
  liveVideoSegmentMs: number;
  liveTranscriptChunkMs: number;
  audioOnly?: boolean;
  aiEnabled?: boolean;
  aiAvailable?: boolean;
}

export type PipelineStage = 'off' | 'waiting' | 'uploading' | 'ready' | 'error';

// "zuvor:recorder:pipeline-status"; a sender gives only what changed.
export interface RecorderPipelineStatus {
  shareId?: string;
  mode?: 'full-upload';
  videoStatus?: PipelineStage;
  transcriptStatus?: PipelineStage;
  videoSegmentsUploaded?: number;
  transcriptChunksUploaded?: number;
  microphone?: boolean;
  computerAudio?: boolean;
  liveVideoSegmentMs?: number;
  liveTranscriptChunkMs?: number;
  lastError?: string | null;
  lastEvent?: string;
  lastTranscriptAtMs?: number;
  lastVideoAtMs?: number;
  updatedAtMs?: number;
}

// One live video segment file as the recorder lists it.
export interface VideoSegmentFile {
  index: number;
  path: string;
  size_bytes: number;
  start_ms: number;
  end_ms: number;
  content_type: string;
}

// What `stop_video_recording` answers.
export interface NativeStopResult {
  path: string;
  size_bytes: number;
  duration_ms: number;
  segments: VideoSegmentFile[];
  video_defect: string | null;
}

// The camera side track kept with a screen recording.
export interface CamSegment {
  path: string;
  sizeBytes: number;
  durationMs: number;
  mimeType: string;
  offsetMs: number;
}

// A stopped recording, ready to upload.
export interface PreparedRecording {
  path: string;
  sizeBytes: number;
  durationMs: number;
  withAudio: boolean;
  uploadOptions: UploadOptions;
  cam: CamSegment | null;
  draftShareId: string | null;
  liveTranscript: boolean;
  computerAudio: boolean;
  nativeSegmentOnly: false;
  nativeVideoSegments: boolean;
  nativeVideoSegmentsPartial: boolean;
  nativeVideoSegmentFiles: VideoSegmentFile[];
  localPreviewUri?: string;
  localPreviewThumb?: string;
}

export type { UploadResult } from '../upload';

// The live recording constants: chunk and segment lengths the helpers cut
// at, and how long a quit waits for another recorder to finish.
export const kLiveTranscriptChunk_ms = 5000;
export const kLiveVideoSegment_ms = 60_000;
export const kQuitGrace_ms = 60_000;
