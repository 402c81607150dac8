// What the creation context offers the main page, and what it needs from
// the flows that other parts of the main page own (uploads, recordings,
// recorders, imports).
import type { WindowInfo } from '../native/capture';

export type CaptureMode = 'screenshot' | 'video' | 'audio';
export type CaptureScope = 'fullscreen' | 'window' | 'region';

export type TargetPurpose =
  | 'window-for-screenshot'
  | 'window-for-video'
  | 'window-for-meeting'
  | 'region-for-screenshot'
  | 'region-for-video';

export type VideoScope =
  | { kind: 'fullscreen'; display_id?: number }
  | { kind: 'window'; window_id: number }
  | { kind: 'region'; x: number; y: number; w: number; h: number };

export type ScreenshotSource = 'full_screen' | 'window' | 'region';

export interface CreatedZuvo {
  shareId: string;
  // "Uploaded", "Uploaded from clipboard"; "Captured" when left out.
  label?: string;
}

// Each flow is optional: an action whose flow is missing is offered
// disabled and does nothing.
export interface CaptureFlows {
  // Sends a screenshot on; without it the image is taken and only counted.
  // A window capture also hands over the picked window (its title names it).
  uploadImage?: (
    bytes: Uint8Array,
    source: ScreenshotSource,
    window?: WindowInfo,
  ) => Promise<CreatedZuvo | void>;
  startVideoRecording?: (scope: VideoScope, withAudio: boolean) => Promise<void>;
  // The hotkey's full-screen recording ("tray:rec:fullscreen" ids), started
  // without the armed step; it shows its own messages.
  quickStartRecording?: (withAudio: boolean) => Promise<void>;
  openAudioRecorder?: () => void;
  openCameraRecorder?: () => void;
  openPhotoDialog?: () => void;
  closeRecorders?: () => void;
  // The meeting chooser; without it the window picker picks the meeting.
  openMeetingChooser?: () => void;
  startMeetingRecording?: (window: WindowInfo) => Promise<void>;
  importFile?: () => void;
  createFromClipboard?: () => void;
  cameraOverlay?: { show: () => void; hide: () => void; isVisible: () => boolean };
  hasMediaDevices?: boolean;
}

export interface CaptureCaps {
  canScreenshot: boolean;
  canScreenshotWindow: boolean;
  canScreenshotRegion: boolean;
  canVideoRecord: boolean;
  canVideoWindow: boolean;
  canVideoRegion: boolean;
  canMeetingCapture: boolean;
  canScreenAudio: boolean;
  canCameraPhoto: boolean;
  canCameraVideo: boolean;
  canVoiceNote: boolean;
  canImportFile: boolean;
  canCreateFromClipboard: boolean;
}

export interface CaptureHandlers {
  quickFullscreenScreenshot: () => void;
  onScreenshotWindow: () => void;
  onScreenshotRegion: () => void;
  quickStartRecording: (withAudio: boolean) => void;
  quickStartMeetingWindow: () => void;
  onVideoWindow: (withAudio: boolean) => void;
  onVideoRegion: (withAudio: boolean) => void;
  quickStartVoice: () => void;
  startCameraCapture: () => void;
  startCameraPhoto: () => void;
  onImportFile: () => void;
  createFromClipboard: () => void;
  toggleCameraOverlay: () => void;
}

export interface CreationContextValue {
  caps: CaptureCaps;
  handlers: CaptureHandlers;
  onZuvoCreated: (callback: (shareId: string) => void) => () => void;
  cameraOverlayVisible: boolean;
  supportsCameraOverlay: boolean;
  menuOpen: boolean;
  setMenuOpen: (open: boolean) => void;
  accelerators: Map<string, string>;
}
