// The region overlay's window is either made for one selection (its query
// in its address) or kept ready by the program ("&standby=1"): then it
// waits hidden, showing nothing, until a selection hands it its query
// ("zuvor:region-overlay:arm"), and drops the selection when the program
// hides it again ("zuvor:region-overlay:standby"). Each selection mounts a
// fresh overlay, so nothing of the one before carries over, and a kept page
// never answers a selection it was not given.
import { useEffect, useState } from 'react';
import { listen } from '../native';
import { RegionOverlayPage } from './RegionOverlayPage';

export const regionOverlayEvents = {
  arm: 'zuvor:region-overlay:arm',
  standby: 'zuvor:region-overlay:standby',
} as const;

interface Armed {
  search: string;
  selection: number;
}

function KeptRegionOverlay() {
  const [armed, setArmed] = useState<Armed | null>(null);
  useEffect(() => {
    let selection = 0;
    const stops = [
      listen<{ search?: unknown } | null>(regionOverlayEvents.arm, ({ payload }) => {
        const search = typeof payload?.search === 'string' ? payload.search : '';
        selection += 1;
        setArmed({ search, selection });
      }),
      listen(regionOverlayEvents.standby, () => setArmed(null)),
    ];
    return () => {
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
