// A short text about a control, shown once the pointer has rested on it or
// focus has entered it. It sits above the control (below when asked) and
// moves to the other side rather than come near the window's top or bottom
// edge; it stays inside the window's sides. Leaving, blur, Escape, any
// scroll and a window resize hide it.
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

// Long enough that a pointer crossing a toolbar does not flash labels.
export const kTooltipDelay_ms = 400;
// Space between the control and its tooltip, and the least distance the
// tooltip keeps from the window's edges.
const kGap_px = 8;
const kEdge_px = 8;
// Longer texts wrap.
const kMaxWidth_px = 260;

export interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  delay_ms?: number;
  placement?: 'above' | 'below';
  maxWidth_px?: number;
  // Not shown for now (a menu the control opened lies where it would be).
  hidden?: boolean;
  // The wrapper's style: it is an inline box around the control.
  style?: CSSProperties;
}

interface Place {
  left: number;
  top: number;
  side: 'above' | 'below';
}

// Where a tooltip of `size` goes for a control at `anchor` in a window of
// `view`: the asked side unless that comes within the edge margin of the
// window's top or bottom, centred but kept inside the sides.
export function tooltipPlace(
  anchor: { left: number; top: number; width: number; height: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
  asked: 'above' | 'below',
): Place {
  const aboveTop = anchor.top - kGap_px - size.height;
  const belowTop = anchor.top + anchor.height + kGap_px;
  const fitsAbove = aboveTop >= kEdge_px;
  const fitsBelow = belowTop + size.height <= view.height - kEdge_px;
  const side =
    asked === 'above'
      ? fitsAbove || !fitsBelow
        ? 'above'
        : 'below'
      : fitsBelow || !fitsAbove
        ? 'below'
        : 'above';
  const centred = anchor.left + anchor.width / 2 - size.width / 2;
  const left = Math.max(kEdge_px, Math.min(centred, view.width - kEdge_px - size.width));
  return { left, top: side === 'above' ? aboveTop : belowTop, side };
}

const isEmpty = (content: ReactNode) =>
  content === null || content === undefined || content === false || content === '';

export function Tooltip({
  content,
  children,
  delay_ms = kTooltipDelay_ms,
  placement = 'above',
  maxWidth_px = kMaxWidth_px,
  hidden = false,
  style,
}: TooltipProps) {
  const [shown, setShown] = useState(false);
  const [place, setPlace] = useState<Place | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const anchor = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const id = useId();

  const hide = useCallback(() => {
    clearTimeout(timer.current);
    setShown(false);
    setPlace(null);
  }, []);
  const soon = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(true), delay_ms);
  }, [delay_ms]);
  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && hide();
    // A scroll of the page or of an element that holds the control moves it
    // away, as a resize may; another element's scroll (a list filling in
    // elsewhere on the page) leaves it where it is, and hiding then would
    // keep the tip away for as long as the pointer rests on the control.
    const onScroll = (event: Event) => {
      const target = event.target;
      if (target instanceof Node && anchor.current && !target.contains(anchor.current)) return;
      hide();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', hide);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', hide);
    };
  }, [shown, hide]);

  useLayoutEffect(() => {
    if (!shown || !anchor.current || !tip.current) return;
    const box = anchor.current.getBoundingClientRect();
    const size = tip.current.getBoundingClientRect();
    setPlace(
      tooltipPlace(
        box,
        size,
        { width: document.documentElement.clientWidth, height: window.innerHeight },
        placement,
      ),
    );
  }, [shown, placement, content]);

  const visible = shown && !hidden && !isEmpty(content);
  return (
    <span
      ref={anchor}
      style={{ display: 'inline-flex', ...style }}
      aria-describedby={visible ? id : undefined}
      onMouseEnter={soon}
      onMouseLeave={hide}
      onFocus={soon}
      onBlur={hide}
    >
      {children}
      {visible &&
        createPortal(
          <div
            ref={tip}
            id={id}
            role="tooltip"
            data-side={place?.side}
            style={{
              position: 'fixed',
              left: place?.left ?? 0,
              top: place?.top ?? 0,
              visibility: place ? 'visible' : 'hidden',
              maxWidth: maxWidth_px,
              width: 'max-content',
              boxSizing: 'border-box',
              background: 'var(--text)',
              color: 'var(--bg)',
              fontSize: 'var(--text-xs)',
              lineHeight: 1.4,
              padding: '4px 8px',
              borderRadius: 6,
              pointerEvents: 'none',
              zIndex: 2000,
              overflowWrap: 'anywhere',
            }}
          >
            {content}
          </div>,
          document.body,
        )}
    </span>
  );
}
