// The capture commands of the program: displays and windows to pick from,
// the picker windows, still images and the capture launcher. Images come
// back as WebP bytes.
import { invoke } from './index';

// One display, in logical pixels of the whole desktop.
export interface MonitorInfo {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale_factor: number;
  is_primary: boolean;
}

// One top-level window the picker can offer.
export interface WindowInfo {
  id: number;
  title: string;
  app_name: string;
  width: number;
  height: number;
  is_on_screen: boolean;
  display_id: number;
}

// A rectangle of the desktop in logical pixels, integers.
export interface Region {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type HotkeyStatusKind = 'ok' | 'disabled' | 'invalid' | 'conflict';

export interface HotkeyStatus {
  leaf_id: string;
  mods: string[];
  code: string;
  enabled: boolean;
  status: HotkeyStatusKind;
  error: string | null;
}

export type MonitorPurpose = 'shot' | 'rec' | 'region';
export type WindowPickerPurpose = 'capture' | 'meeting';

export const listMonitors = () => invoke<MonitorInfo[]>('list_monitors');
export const listWindows = () => invoke<WindowInfo[]>('list_windows');

export const beginMonitorSelection = (purpose: MonitorPurpose) =>
  invoke<null>('begin_monitor_selection', { purpose });
export const closeMonitorSelection = () => invoke<null>('close_monitor_selection');

// `displayId` left out covers every display.
export const beginRegionSelection = (options: {
  displayId?: number;
  confirmBeforeSelect: boolean;
}) =>
  invoke<null>('begin_region_selection', {
    ...(options.displayId === undefined ? {} : { displayId: options.displayId }),
    confirmBeforeSelect: options.confirmBeforeSelect,
  });
export const closeRegionSelection = () => invoke<null>('close_region_selection');

export const showWindowPicker = (requestId: string, purpose: WindowPickerPurpose) =>
  invoke<null>('show_window_picker', { requestId, purpose });
export const closeWindowPicker = () => invoke<null>('close_window_picker');

async function bytesOf(answer: Promise<ArrayBuffer>): Promise<Uint8Array> {
  return new Uint8Array(await answer);
}

// `displayId` left out takes the default display.
export const captureScreenshot = (displayId?: number) =>
  bytesOf(invoke<ArrayBuffer>('capture_screenshot', displayId === undefined ? {} : { displayId }));
export const captureRegion = (region: Region) =>
  bytesOf(invoke<ArrayBuffer>('capture_region', { ...region }));
export const captureWindow = (windowId: number) =>
  bytesOf(invoke<ArrayBuffer>('capture_window', { windowId }));
export const captureWindowThumbnail = (windowId: number, maxDim: number) =>
  bytesOf(invoke<ArrayBuffer>('capture_window_thumbnail', { windowId, maxDim }));

// A rounded rectangle of this page, in its own (logical) pixels.
export interface WindowShapeRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}
// This page's window shows, and takes clicks, only in these parts of it;
// null gives it the whole window back.
export const setWindowShape = (rects: WindowShapeRect[] | null) =>
  invoke<null>('set_window_shape', { rects });

export const showCaptureLauncher = () => invoke<null>('show_capture_launcher');
export const closeCaptureLauncher = () => invoke<null>('close_capture_launcher');
// The program hides the launcher and hands the id to the main page.
export const triggerCaptureFromLauncher = (leafId: string) =>
  invoke<null>('trigger_capture_from_launcher', { leafId });

export const getHotkeys = () => invoke<HotkeyStatus[]>('get_hotkeys');
export const isVideoRecording = () => invoke<boolean>('is_video_recording');
export const setRecordingState = (recording: boolean) =>
  invoke<null>('set_recording_state', { recording });

// The saved capture defaults, by section ("video.capture", "audio.capture",
// "camera.overlay", "main.window"); a missing section means its defaults.
export type ZuvoDefaults = Record<string, Record<string, unknown> | undefined>;
export const getZuvoDefaults = () => invoke<ZuvoDefaults>('get_zuvo_defaults');
