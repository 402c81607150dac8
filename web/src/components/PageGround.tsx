// What every page of a window stands on: the one toast host and the opener
// for links to the outside world.
import type { ReactNode } from 'react';
import { ExternalLinkProvider, type OpenExternal } from './ExternalLinkContext';
import { ToastHost } from './Toast';

export function PageGround({
  openExternal,
  children,
}: {
  openExternal: OpenExternal | null;
  children: ReactNode;
}) {
  return (
    <ToastHost>
      <ExternalLinkProvider open={openExternal}>{children}</ExternalLinkProvider>
    </ToastHost>
  );
}
