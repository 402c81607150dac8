import { useState } from 'react';
import { emit, invoke } from '../native';
import { WindowPicker, type PickerPurpose, type WindowInfo } from './WindowPicker';

export interface PickerQuery {
  requestId: string;
  purpose: PickerPurpose;
}

export function readPickerQuery(search: string): PickerQuery {
  const query = new URLSearchParams(search);
  return {
    requestId: query.get('requestId') ?? '',
    purpose: query.get('purpose') === 'meeting' ? 'meeting' : 'capture',
  };
}

// Tells the main window the outcome, then asks for this window to close
// whatever came of the emit.
async function finish(event: string, payload: unknown): Promise<void> {
  try {
    await emit(event, payload);
  } catch {
    // The picker closes even when the main window could not be told.
  }
  try {
    await invoke('close_window_picker');
  } catch {
    // A failed close leaves nothing for the page to undo.
  }
}

// The window picker in its own window ("window-picker-<request id>").
export function WindowPickerRoot({ search }: { search: string }) {
  const [{ requestId, purpose }] = useState(() => readPickerQuery(search));
  return (
    <WindowPicker
      purpose={purpose}
      standalone
      onPick={(window: WindowInfo) =>
        void finish('zuvor:window-picker-picked', { requestId, window })
      }
      onCancel={() => void finish('zuvor:window-picker-cancelled', { requestId })}
    />
  );
}
