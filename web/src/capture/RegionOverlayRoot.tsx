// The region overlay's window is either made for one selection (its query
// in its address) or kept ready by the program ("&standby=1"): then it
// waits hidden, showing nothing, until a selection hands it its query
// ("zuvor:region-overlay:arm"), and drops the selection when the program
// hides it again ("zuvor:region-overlay:standby"). Once it listens it says
// so ("zuvor:region-overlay:ready"): a selection that began while it was
// still loading is handed to it again. Each selection mounts a
// fresh overlay, so nothing of the one before carries over, and a kept page
// never answers a selection it was not given.
import { useEffect, useState } from 'react';
import { emit, listen } from '../native';
import { RegionOverlayPage } from './RegionOverlayPage';

export const regionOverlayEvents = {
  arm: 'zuvor:region-overlay:arm',
  standby: 'zuvor:region-overlay:standby',
  ready: 'zuvor:region-overlay:ready',
} as const;

interface Armed {
  search: string;
  selection: number;
}

function KeptRegionOverlay() {
  const [armed, setArmed] = useState<Armed | null>(null);
  useEffect(() => {
    let live = true;
    // A selection is heard once: the program sends it again to a page that
    // reports ready while the overlay is up.
    let last = 0;
    const stops = [
      listen<{ search?: unknown; selection?: unknown } | null>(
        regionOverlayEvents.arm,
        ({ payload }) => {
          const selection = typeof payload?.selection === 'number' ? payload.selection : last + 1;
          if (selection <= last) return;
          last = selection;
          const search = typeof payload?.search === 'string' ? payload.search : '';
          setArmed({ search, selection });
        },
      ),
      listen(regionOverlayEvents.standby, () => setArmed(null)),
    ];
    void Promise.all(stops)
      .then(() => {
        if (live) return emit(regionOverlayEvents.ready);
      })
      .catch(() => {});
    return () => {
      live = false;
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
  if (!armed) return null;
  return <RegionOverlayPage key={armed.selection} search={armed.search} />;
}

export function RegionOverlayRoot({ search = window.location.search }: { search?: string }) {
  const [kept] = useState(() => new URLSearchParams(search).get('standby') === '1');
  return kept ? <KeptRegionOverlay /> : <RegionOverlayPage search={search} />;
}
