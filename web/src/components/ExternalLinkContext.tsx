// How the pages open addresses of the outside world: through the opener the
// window provides (the main window's is the desktop's browser or mail
// program), otherwise as a plain page would.
import {
  createContext,
  useCallback,
  useContext,
  type AnchorHTMLAttributes,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { reportWarning } from '../telemetry/report';

export type OpenExternal = (url: string) => Promise<void> | void;

const ExternalLinkContext = createContext<OpenExternal | null>(null);

export function ExternalLinkProvider({
  open,
  children,
}: {
  open: OpenExternal | null;
  children: ReactNode;
}) {
  return <ExternalLinkContext.Provider value={open}>{children}</ExternalLinkContext.Provider>;
}

const kHandlerSchemes = /^(mailto|tel|sms):/i;

// Opens `url` with the window's opener, or without one as a page does: a
// mail, phone or message address through a temporary link, any other in a
// new window that cannot reach back to this one.
export async function openExternalUrl(url: string, open: OpenExternal | null): Promise<void> {
  if (open) {
    await open(url);
    return;
  }
  if (kHandlerSchemes.test(url)) {
    const link = document.createElement('a');
    link.href = url;
    link.rel = 'noopener noreferrer';
    document.body.append(link);
    link.click();
    link.remove();
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

// The opener the window provides, or null.
export function useProvidedOpener(): OpenExternal | null {
  return useContext(ExternalLinkContext);
}

// The opener of this window's pages.
export function useExternalOpener(): (url: string) => Promise<void> {
  const open = useContext(ExternalLinkContext);
  return useCallback((url: string) => openExternalUrl(url, open), [open]);
}

export type ExternalLinkProps = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'> & {
  href: string;
  children: ReactNode;
};

// A link to the outside world. With an opener it keeps its address (shown,
// copyable) but the click goes to the opener; without one it opens a new
// window.
export function ExternalLink({ href, children, onClick, ...rest }: ExternalLinkProps) {
  const open = useContext(ExternalLinkContext);
  if (!open) {
    return (
      <a {...rest} href={href} target="_blank" rel="noopener noreferrer" onClick={onClick}>
        {children}
      </a>
    );
  }
  const click = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    event.preventDefault();
    void Promise.resolve(open(href)).catch((error: unknown) =>
      reportWarning(error, 'external_link_open_failed'),
    );
  };
  return (
    <a {...rest} href={href} rel="noopener noreferrer" onClick={click}>
      {children}
    </a>
  );
}
