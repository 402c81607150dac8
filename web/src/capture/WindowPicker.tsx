// The window picker page; the list of windows comes with the capture target
// selection work. Until then it can only be cancelled.

// What the native window list describes for one window.
export interface WindowInfo {
  id: number;
  title: string;
  appName?: string;
}

export type PickerPurpose = 'capture' | 'meeting';

export interface WindowPickerProps {
  purpose: PickerPurpose;
  standalone: boolean;
  onPick: (window: WindowInfo) => void;
  onCancel: () => void;
}

export function WindowPicker({ purpose, onCancel }: WindowPickerProps) {
  return (
    <div data-zuvor-page="window-picker" data-purpose={purpose} style={{ padding: 16 }}>
      <div style={{ color: 'var(--text-soft)', marginBottom: 12 }}>Choose a window</div>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
