// The capture actions every entry point names (menu rows, hotkeys, tray
// items, launcher rows) and how an action id becomes one window event of
// the main page.
import type { HotkeyStatus } from '../native/capture';

export type CaptureIcon =
  | 'monitor'
  | 'window'
  | 'region'
  | 'content-video'
  | 'content-audio'
  | 'camera'
  | 'copy'
  | 'upload';

export type LeafId =
  | 'image.capture.full_screen'
  | 'image.capture.window'
  | 'image.capture.region'
  | 'video.capture'
  | 'video.capture.window'
  | 'video.capture.region'
  | 'meeting.capture'
  | 'image.camera'
  | 'video.camera'
  | 'audio.capture'
  | 'clipboard.create'
  | 'import';

export interface CatalogueLeaf {
  id: LeafId;
  label: string;
  icon: CaptureIcon;
}

export interface CatalogueGroup {
  title: string;
  leaves: CatalogueLeaf[];
}

// Menu order: groups, then rows within a group.
export const captureCatalogue: readonly CatalogueGroup[] = [
  {
    title: 'Screen Capture',
    leaves: [
      { id: 'image.capture.full_screen', label: 'Full Screen', icon: 'monitor' },
      { id: 'image.capture.window', label: 'Window', icon: 'window' },
      { id: 'image.capture.region', label: 'Region', icon: 'region' },
    ],
  },
  {
    title: 'Screen Recording',
    leaves: [
      { id: 'video.capture', label: 'Full Screen', icon: 'content-video' },
      { id: 'video.capture.window', label: 'Window', icon: 'window' },
      { id: 'video.capture.region', label: 'Region', icon: 'region' },
    ],
  },
  {
    title: 'Meeting Recording',
    leaves: [{ id: 'meeting.capture', label: 'Record Meeting', icon: 'content-audio' }],
  },
  {
    title: 'Camera',
    leaves: [
      { id: 'image.camera', label: 'Photo', icon: 'camera' },
      { id: 'video.camera', label: 'Video', icon: 'content-video' },
    ],
  },
  { title: 'Voice', leaves: [{ id: 'audio.capture', label: 'Audio Only', icon: 'content-audio' }] },
  {
    title: 'Import',
    leaves: [
      { id: 'clipboard.create', label: 'From Clipboard', icon: 'copy' },
      { id: 'import', label: 'From File', icon: 'upload' },
    ],
  },
];

// Actions whose flows are not in this program yet (meeting recording, the
// camera's own video, audio-only recording). Every entry point offers them
// disabled, and a hotkey or tray request for one says so instead of doing
// nothing. The tray menu keeps the same list (src/tray/menu.cpp).
export const unbuiltLeaves: ReadonlySet<LeafId> = new Set<LeafId>([
  'meeting.capture',
  'video.camera',
  'audio.capture',
]);

// What a message calls an action that cannot run here.
const actionNames: Record<LeafId, string> = {
  'image.capture.full_screen': 'Full-screen screenshot',
  'image.capture.window': 'Window screenshot',
  'image.capture.region': 'Region screenshot',
  'video.capture': 'Screen recording',
  'video.capture.window': 'Window recording',
  'video.capture.region': 'Region recording',
  'meeting.capture': 'Meeting recording',
  'image.camera': 'Camera photo',
  'video.camera': 'Camera video',
  'audio.capture': 'Audio-only recording',
  'clipboard.create': 'Import from the clipboard',
  import: 'Import from a file',
};

export function unavailableText(id: LeafId): string {
  return `${actionNames[id]}: not available in this version yet`;
}

export const newMenuActionId = 'zuvo.new_menu';
export const stopRecordingActionId = 'recording.stop';

// What an older program version (or the tray) sends, and what it means now.
// The two full-screen recording ids keep their own road (the quick start).
const legacyIds: Record<string, string> = {
  hotkey: 'image.capture.full_screen',
  'tray:shot:fullscreen': 'image.capture.full_screen',
  'tray:shot:window': 'image.capture.window',
  'tray:shot:region': 'image.capture.region',
  'tray:rec:window': 'video.capture',
  'tray:rec:region': 'video.capture',
  'tray:rec:stop': 'recording.stop',
};

export const quickStartIds = new Set(['tray:rec:fullscreen', 'tray:rec:fullscreen+audio']);

export function mapLegacyId(id: string): string {
  return Object.hasOwn(legacyIds, id) ? legacyIds[id]! : id;
}

// The "video.capture" section of the saved capture defaults.
export interface VideoCaptureDefaults {
  source?: string;
  mic_device_id?: string | null;
  camera_device_id?: string | null;
}

export interface LeafEvent {
  name: string;
  detail?: unknown;
}

// One window event per action; null for an id that names no action.
export function leafEvent(id: string, videoDefaults: VideoCaptureDefaults = {}): LeafEvent | null {
  switch (id) {
    case 'zuvo.new_menu':
      return { name: 'zuvor:open-new-zuvo' };
    case 'video.capture':
      return {
        name: 'zuvor:start-video-capture',
        detail: {
          source: videoDefaults.source,
          mic_device_id: videoDefaults.mic_device_id ?? null,
          camera_device_id: videoDefaults.camera_device_id ?? null,
        },
      };
    case 'video.capture.window':
      return {
        name: 'zuvor:start-video-capture',
        detail: { source: 'window', mic_device_id: null },
      };
    case 'video.capture.region':
      return {
        name: 'zuvor:start-video-capture',
        detail: { source: 'region', mic_device_id: null },
      };
    case 'meeting.capture':
      return { name: 'zuvor:start-meeting-capture' };
    case 'image.camera':
      return { name: 'zuvor:start-camera-photo' };
    case 'video.camera':
      return { name: 'zuvor:start-camera-capture' };
    case 'audio.capture':
      return { name: 'zuvor:start-audio-capture' };
    case 'clipboard.create':
      return { name: 'zuvor:create-from-clipboard' };
    case 'import':
      return { name: 'zuvor:import-file' };
    case 'image.capture.window':
      return { name: 'zuvor:capture-image', detail: { geometry: 'window', quick: true } };
    case 'image.capture.region':
      return { name: 'zuvor:capture-image', detail: { geometry: 'region', quick: true } };
    case 'recording.stop':
      return { name: 'zuvor:stop-recording' };
    default:
      return null;
  }
}

// The preset a "zuvor:start-video-capture" request stands for.
export function videoPreset(detail: { source?: unknown; mic_device_id?: unknown }): string {
  switch (detail.source) {
    case 'full_screen':
      return detail.mic_device_id ? 'tray:rec:fullscreen+audio' : 'tray:rec:fullscreen';
    case 'window':
      return 'tray:rec:window';
    case 'region':
      return 'tray:rec:region';
    default:
      return 'tray:rec:fullscreen';
  }
}

const modifierLabels: Record<string, string> = {
  Super: 'Win',
  Control: 'Ctrl',
  Shift: 'Shift',
  Alt: 'Alt',
};

// "Ctrl+Shift+K" from the modifiers and the web key code of a binding.
export function acceleratorLabel(mods: readonly string[], code: string): string {
  const key = /^Key[A-Z]$/.test(code)
    ? code.slice(3)
    : /^Digit[0-9]$/.test(code)
      ? code.slice(5)
      : code;
  return [...mods.map((mod) => modifierLabels[mod] ?? mod), key].join('+');
}

// The accelerators to show, by action id: only hotkeys that are on, have a
// key and registered.
export function acceleratorsOf(statuses: readonly HotkeyStatus[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const status of statuses) {
    if (status.enabled && status.code !== '' && status.status === 'ok') {
      out.set(status.leaf_id, acceleratorLabel(status.mods, status.code));
    }
  }
  return out;
}
