// The main page's side of target selection: it opens the picker windows
// through the program, waits for the first answer and closes them.
import { useEffect } from 'react';
import { listen, type Unlisten } from '../native';
import {
  beginMonitorSelection,
  beginRegionSelection,
  closeMonitorSelection,
  closeRegionSelection,
  closeWindowPicker,
  listMonitors,
  showWindowPicker,
  type MonitorPurpose,
  type Region,
  type WindowInfo,
  type WindowPickerPurpose,
} from '../native/capture';
import { reportFailure } from '../telemetry/report';
import { useLatest } from './useLatest';

export class MonitorPickerCancelled extends Error {
  constructor() {
    super('Monitor selection cancelled');
    this.name = 'MonitorPickerCancelled';
  }
}

function unlistenAll(stops: Array<Promise<Unlisten>>): void {
  for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
}

// The display to capture: undefined with one display (the default one),
// "cancelled" when the user backed out or the caller gave up (`signal`);
// a caller that gave up leaves no picker open.
export async function pickDisplay(
  purpose: MonitorPurpose,
  signal?: AbortSignal,
): Promise<number | undefined | 'cancelled'> {
  const monitors = await listMonitors();
  if (signal?.aborted) return 'cancelled';
  if (monitors.length <= 1) return undefined;
  let settle!: (answer: number | 'cancelled') => void;
  const answered = new Promise<number | 'cancelled'>((resolve) => {
    settle = resolve;
  });
  signal?.addEventListener('abort', () => settle('cancelled'), { once: true });
  const stops = [
    listen<{ id?: unknown } | null>('monitor:selected', ({ payload }) => {
      const id = payload?.id;
      settle(typeof id === 'number' && Number.isFinite(id) ? id : 'cancelled');
    }),
    listen('monitor:cancelled', () => settle('cancelled')),
  ];
  try {
    await Promise.all(stops);
    if (signal?.aborted) return 'cancelled';
    await Promise.race([beginMonitorSelection(purpose), answered]);
    return await answered;
  } finally {
    unlistenAll(stops);
    void closeMonitorSelection().catch(() => {});
  }
}

export interface RegionSelectorProps {
  onSelect: (region: Region) => void;
  onCancel: () => void;
  // Recordings keep the overlay as the marker of the recorded area.
  keepOverlayAfterSelect: boolean;
}

// Renders nothing: while mounted a region selection runs.
export function RegionSelector({
  onSelect,
  onCancel,
  keepOverlayAfterSelect,
}: RegionSelectorProps) {
  const props = useLatest({ onSelect, onCancel });
  useEffect(() => {
    let done = false;
    let delivered = false;
    const stops: Array<Promise<Unlisten>> = [];
    const gone = new AbortController();
    const cancel = () => {
      if (done) return;
      done = true;
      props.current.onCancel();
    };
    void (async () => {
      let displayId: number | undefined;
      try {
        const picked = await pickDisplay('region', gone.signal);
        if (picked === 'cancelled') return cancel();
        displayId = picked;
      } catch (error) {
        reportFailure(error, 'region_selector_start');
        return cancel();
      }
      if (done) return;
      stops.push(
        listen<Region>('region:selected', ({ payload }) => {
          if (done) return;
          done = true;
          delivered = true;
          props.current.onSelect(payload);
        }),
        listen('region:cancelled', cancel),
      );
      try {
        await Promise.all(stops);
        if (done) return;
        await beginRegionSelection({ displayId, confirmBeforeSelect: !keepOverlayAfterSelect });
      } catch (error) {
        reportFailure(error, 'region_selector_start');
        cancel();
      }
    })();
    return () => {
      done = true;
      gone.abort();
      unlistenAll(stops);
      if (!(delivered && keepOverlayAfterSelect)) void closeRegionSelection().catch(() => {});
    };
  }, [keepOverlayAfterSelect, props]);
  return null;
}

// Letters, digits, "_" and "-" only: the id goes into a window label and an
// address unescaped.
export function newRequestId(): string {
  const raw =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  return raw.replace(/[^A-Za-z0-9_-]/g, '');
}

export interface WindowPickerProps {
  purpose: WindowPickerPurpose;
  onPick: (window: WindowInfo) => void;
  onCancel: () => void;
}

// Renders nothing: while mounted a window picker window is open.
export function WindowPicker({ purpose, onPick, onCancel }: WindowPickerProps) {
  const props = useLatest({ onPick, onCancel });
  useEffect(() => {
    const requestId = newRequestId();
    let done = false;
    const finish = (then: () => void) => {
      if (done) return;
      done = true;
      then();
    };
    type Answer = { requestId?: unknown; window?: WindowInfo } | null;
    const stops = [
      listen<Answer>('zuvor:window-picker-picked', ({ payload }) => {
        if (payload?.requestId !== requestId || !payload.window) return;
        const window = payload.window;
        finish(() => props.current.onPick(window));
      }),
      listen<Answer>('zuvor:window-picker-cancelled', ({ payload }) => {
        if (payload?.requestId === requestId) finish(() => props.current.onCancel());
      }),
    ];
    void Promise.all(stops)
      .then(() => (done ? null : showWindowPicker(requestId, purpose)))
      .catch(() => finish(() => props.current.onCancel()));
    return () => {
      done = true;
      unlistenAll(stops);
      void closeWindowPicker().catch(() => {});
    };
  }, [purpose, props]);
  return null;
}
