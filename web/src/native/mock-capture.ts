// The capture commands for pages outside the program, answered over the
// mock desktop: its displays and windows, and one small WebP picture for
// every image command. Picker commands only succeed; a test opens the
// picker pages itself.
import type { MockAnswer, MockCall } from './types';
import type { MonitorInfo, WindowInfo } from './capture';

export interface MockCaptureDesktop {
  monitors: MonitorInfo[];
  windowList: WindowInfo[];
  recording: boolean;
}

// A 160x90 blue-to-violet gradient.
const pictureBase64 =
  'UklGRp4AAABXRUJQVlA4IJIAAACwBwCdASqgAFoAPrVaqVCnJSOioIgA4BaJZ27dXiufsAT4TFAZL/Di/T2X5a42oNk+EYAsvy14yYG9Zflrxkhp7L8teL1AAP7Xpf/8Gt9SvxrQof83fB3nikpcAA3jaSFoamyUYnYBhxDIjLgG2qcKUA/nsDbrXD6uUljFjQCpTRIskce0iwwzfEcQ+wAAAAAAAA==';

export function mockPicture(): number[] {
  return Array.from(atob(pictureBase64), (c) => c.charCodeAt(0));
}

export function defaultCaptureDesktop(): MockCaptureDesktop {
  return {
    monitors: [
      {
        id: 1,
        name: 'mock',
        x: 0,
        y: 0,
        width: 1920,
        height: 1080,
        scale_factor: 1,
        is_primary: true,
      },
    ],
    windowList: [],
    recording: false,
  };
}

const succeeding = new Set([
  'begin_monitor_selection',
  'close_monitor_selection',
  'begin_region_selection',
  'close_region_selection',
  'show_window_picker',
  'close_window_picker',
  'show_capture_launcher',
  'close_capture_launcher',
  'trigger_capture_from_launcher',
  'set_recording_state',
  'set_window_shape',
]);

const pictures = new Set([
  'capture_screenshot',
  'capture_region',
  'capture_window',
  'capture_window_thumbnail',
]);

export function answerCapture(call: MockCall, desktop: MockCaptureDesktop): MockAnswer | undefined {
  if (succeeding.has(call.command)) return { json: null };
  if (pictures.has(call.command)) return { bytes: mockPicture() };
  switch (call.command) {
    case 'list_monitors':
      return { json: desktop.monitors };
    case 'list_windows':
      return { json: desktop.windowList };
    case 'get_hotkeys':
      return { json: [] };
    case 'get_zuvo_defaults':
      return { json: {} };
    case 'is_video_recording':
      return { json: desktop.recording };
    default:
      return undefined;
  }
}
