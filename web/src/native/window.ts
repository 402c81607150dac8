// This page's window (or another of the program's, by label). Sizes and
// positions come back in physical pixels; setters take either kind.
import { listen, windowLabel } from './index';
import { invokePlugin } from './plugin';
import type { Unlisten } from './types';

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export type Size = { Logical: PhysicalSize } | { Physical: PhysicalSize };
export type Position = { Logical: PhysicalPosition } | { Physical: PhysicalPosition };

export const logicalSize = (width: number, height: number): Size => ({
  Logical: { width, height },
});
export const physicalSize = (width: number, height: number): Size => ({
  Physical: { width, height },
});
export const logicalPosition = (x: number, y: number): Position => ({ Logical: { x, y } });
export const physicalPosition = (x: number, y: number): Position => ({ Physical: { x, y } });

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { size: PhysicalSize; position: PhysicalPosition };
  scaleFactor: number;
}

export type ProgressStatus = 'none' | 'normal' | 'indeterminate' | 'paused' | 'error';

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: PhysicalPosition }
  | { type: 'over'; position: PhysicalPosition }
  | { type: 'drop'; paths: string[]; position: PhysicalPosition }
  | { type: 'leave' };

// The events the shell sends a window's page about its own window.
export const windowEvents = {
  focusChanged: 'zuvor:window:focus-changed',
  moved: 'zuvor:window:moved',
  resized: 'zuvor:window:resized',
  closeRequested: 'zuvor:window:close-requested',
  dragEnter: 'zuvor:window:drag-enter',
  dragOver: 'zuvor:window:drag-over',
  dragDrop: 'zuvor:window:drag-drop',
  dragLeave: 'zuvor:window:drag-leave',
} as const;

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invokePlugin<T>('window', command, { label: this.label, ...args });
  }
  private async act(command: string, args: Record<string, unknown> = {}): Promise<void> {
    await this.call<null>(command, args);
  }

  innerSize = () => this.call<PhysicalSize>('inner_size');
  outerSize = () => this.call<PhysicalSize>('outer_size');
  innerPosition = () => this.call<PhysicalPosition>('inner_position');
  outerPosition = () => this.call<PhysicalPosition>('outer_position');
  scaleFactor = () => this.call<number>('scale_factor');
  currentMonitor = () => this.call<Monitor | null>('current_monitor');
  primaryMonitor = () => this.call<Monitor | null>('primary_monitor');
  availableMonitors = () => this.call<Monitor[]>('available_monitors');
  // The pointer on the desktop, physical pixels.
  cursorPosition = () => this.call<PhysicalPosition>('cursor_position');
  isVisible = () => this.call<boolean>('is_visible');
  isFocused = () => this.call<boolean>('is_focused');
  isAlwaysOnTop = () => this.call<boolean>('is_always_on_top');
  title = () => this.call<string>('title');

  setSize = (size: Size) => this.act('set_size', { value: size });
  setPosition = (position: Position) => this.act('set_position', { value: position });
  show = () => this.act('show');
  setFocus = () => this.act('set_focus');
  // The window's close road: the program may keep the window.
  close = () => this.act('close');
  // With true, clicks pass through the window to what lies behind it.
  setIgnoreCursorEvents = (ignore: boolean) =>
    this.act('set_ignore_cursor_events', { value: ignore });
  // `progress` 0 to 100; status "none" hides the bar.
  setProgressBar = (state: { status?: ProgressStatus; progress?: number }) =>
    this.act('set_progress_bar', { value: state });
  // No count (or 0) clears the badge.
  setBadgeCount = (count?: number) => this.act('set_badge_count', { value: count ?? null });

  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
    return listen<{ focused: boolean }>(windowEvents.focusChanged, ({ payload }) =>
      handler(payload.focused),
    );
  }
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten> {
    return listen<PhysicalPosition>(windowEvents.moved, ({ payload }) => handler(payload));
  }
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
    return listen<PhysicalSize>(windowEvents.resized, ({ payload }) => handler(payload));
  }
  // Told only: whether the window closes is the program's decision.
  onCloseRequested(handler: () => void): Promise<Unlisten> {
    return listen(windowEvents.closeRequested, () => handler());
  }

  async onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
    type Drag = { paths: string[]; position: PhysicalPosition };
    const stops = await Promise.all([
      listen<Drag>(windowEvents.dragEnter, ({ payload }) => handler({ type: 'enter', ...payload })),
      listen<{ position: PhysicalPosition }>(windowEvents.dragOver, ({ payload }) =>
        handler({ type: 'over', position: payload.position }),
      ),
      listen<Drag>(windowEvents.dragDrop, ({ payload }) => handler({ type: 'drop', ...payload })),
      listen(windowEvents.dragLeave, () => handler({ type: 'leave' })),
    ]);
    return () => stops.forEach((stop) => stop());
  }
}

export function currentWindow(): AppWindow {
  return new AppWindow(windowLabel() ?? 'main');
}

export async function allWindows(): Promise<AppWindow[]> {
  const labels = await invokePlugin<string[]>('window', 'get_all_windows');
  return labels.map((label) => new AppWindow(label));
}
