import { useCallback, useRef, useState } from 'react';
import { useWindowShape } from '../components/windowShape';
import { emit } from '../native';
import { closeWindowPicker, type WindowInfo } from '../native/capture';
import { WindowPickerPage, type PickerPurpose } from './WindowPickerPage';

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
    await closeWindowPicker();
  } catch {
    // A failed close leaves nothing for the page to undo.
  }
}

// The window picker in its own window ("window-picker-<request id>"); it
// answers once.
export function WindowPickerRoot({ search }: { search: string }) {
  useWindowShape();
  const [{ requestId, purpose }] = useState(() => readPickerQuery(search));
  const answered = useRef(false);
  const once = useCallback((event: string, payload: unknown) => {
    if (answered.current) return;
    answered.current = true;
    void finish(event, payload);
  }, []);
  const onPick = useCallback(
    (window: WindowInfo) => once('zuvor:window-picker-picked', { requestId, window }),
    [once, requestId],
  );
  const onCancel = useCallback(
    () => once('zuvor:window-picker-cancelled', { requestId }),
    [once, requestId],
  );
  return <WindowPickerPage purpose={purpose} onPick={onPick} onCancel={onCancel} />;
}
