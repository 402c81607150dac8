// The short notices at the bottom right of the main window. One host holds
// them all in one column, newest at the bottom, so that messages of
// different flows stand one above the other instead of on the same spot.
// A flow shows its notice either as a `Toast` element it keeps itself (each
// names its own part for the tests) or through `useToasts().show`.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

export type ToastKind = 'ok' | 'error' | 'info';

export interface ToastMessage {
  text: string;
  kind: ToastKind;
}

// How long a notice shown through the host stays when the caller gives no
// time: long enough to read a sentence.
export const kToastDefault_ms = 3500;
// Notices beyond this many push the oldest out: the column never climbs
// over the window.
export const kToastMaxShown = 4;
// The column's distance from the window's right and bottom edges.
const kToastInset_px = 16;

const borderOf = (kind: ToastKind) =>
  kind === 'ok' ? '#3bae7a' : kind === 'error' ? '#e5484d' : 'var(--border)';

const boxStyle = (kind: ToastKind): CSSProperties => ({
  padding: '10px 14px',
  borderRadius: 10,
  background: 'var(--panel)',
  color: 'var(--text)',
  border: `1px solid ${borderOf(kind)}`,
  boxShadow: '0 8px 24px rgba(0,0,0,0.2)',
  fontSize: 13,
  maxWidth: 360,
  overflowWrap: 'anywhere',
  pointerEvents: 'auto',
});

const columnStyle: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'flex-end',
  gap: 8,
};

interface HostValue {
  column: HTMLElement | null;
  show: (text: string, kind?: ToastKind, options?: { part?: string; duration_ms?: number }) => void;
}

const ToastContext = createContext<HostValue | null>(null);

interface Shown extends ToastMessage {
  id: number;
  part: string;
}

export function ToastHost({ children }: { children: ReactNode }) {
  const [column, setColumn] = useState<HTMLElement | null>(null);
  const [shown, setShown] = useState<Shown[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const all = timers.current;
    return () => all.forEach(clearTimeout);
  }, []);
  const show = useCallback<HostValue['show']>((text, kind = 'info', options = {}) => {
    const id = ++next.current;
    const part = options.part ?? 'page-toast';
    setShown((now) => [...now, { id, text, kind, part }].slice(-kToastMaxShown));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setShown((now) => now.filter((t) => t.id !== id));
    }, options.duration_ms ?? kToastDefault_ms);
    timers.current.add(timer);
  }, []);
  const value = useMemo(() => ({ column, show }), [column, show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div
        data-zuvor-part="toast-host"
        style={{
          position: 'fixed',
          right: kToastInset_px,
          bottom: kToastInset_px,
          zIndex: 1000,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'flex-end',
          gap: 8,
          pointerEvents: 'none',
        }}
      >
        <div ref={setColumn} style={columnStyle} />
        <div style={columnStyle}>
          {shown.map((t) => (
            <div
              key={t.id}
              role="status"
              data-zuvor-part={t.part}
              data-kind={t.kind}
              style={boxStyle(t.kind)}
            >
              {t.text}
            </div>
          ))}
        </div>
      </div>
    </ToastContext.Provider>
  );
}

// Shows a notice in the window's host; without a host (a window that has
// none) nothing is shown.
export function useToasts(): HostValue['show'] {
  const host = useContext(ToastContext);
  return host?.show ?? noHost;
}
const noHost: HostValue['show'] = () => {};

// A notice a flow keeps itself. Inside a host it joins the host's column;
// alone it stands at the bottom right by itself.
export function Toast({ part, toast }: { part: string; toast: ToastMessage }) {
  const host = useContext(ToastContext);
  const box = (
    <div
      role="status"
      data-zuvor-part={part}
      data-kind={toast.kind}
      style={
        host?.column
          ? boxStyle(toast.kind)
          : {
              ...boxStyle(toast.kind),
              position: 'fixed',
              right: kToastInset_px,
              bottom: kToastInset_px,
              zIndex: 1000,
            }
      }
    >
      {toast.text}
    </div>
  );
  return host?.column ? createPortal(box, host.column) : box;
}
