// The part of a transparent window that its page paints: every element
// marked `data-window-shape`, measured as a rounded rectangle and sent to the
// program whenever the layout changes. Without a compositing manager the
// window then shows only those parts (the desktop stays visible in the
// margins around a panel instead of an opaque block), and with or without
// one, clicks in the margins reach what lies behind the window.
import { useEffect } from 'react';
import { setWindowShape, type WindowShapeRect } from '../native/capture';

export const kWindowShapeAttribute = 'data-window-shape';

// A computed corner radius ("20px", "50%", or "10px 20px" for an ellipse) in
// pixels; the larger of the two axes, so that nothing the curve leaves
// transparent is taken into the shape.
function cornerRadius(value: string, width: number, height: number): number {
  const axes = value.trim().split(/\s+/);
  const length = (part: string | undefined, reference: number) => {
    if (part === undefined) return 0;
    const n = parseFloat(part);
    if (!Number.isFinite(n)) return 0;
    return part.endsWith('%') ? (n * reference) / 100 : n;
  };
  return Math.max(length(axes[0], width), length(axes[1] ?? axes[0], height));
}

// The marked parts of the document as the window shows them now; one radius
// per part, its largest corner's.
export function measureWindowShape(doc: Document): WindowShapeRect[] {
  const view = doc.defaultView;
  const shape: WindowShapeRect[] = [];
  for (const element of doc.querySelectorAll<HTMLElement>(`[${kWindowShapeAttribute}]`)) {
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    const style = view?.getComputedStyle(element);
    if (style?.visibility === 'hidden') continue;
    const corners = style
      ? [
          style.borderTopLeftRadius,
          style.borderTopRightRadius,
          style.borderBottomRightRadius,
          style.borderBottomLeftRadius,
        ]
      : [];
    const radius = Math.max(0, ...corners.map((c) => cornerRadius(c, box.width, box.height)));
    shape.push({ x: box.left, y: box.top, width: box.width, height: box.height, radius });
  }
  return shape;
}

// Measures the marked parts now and whenever they may have moved (an
// element added or removed, a size changed, the window resized or shown),
// and sends the shape when it differs from the last one sent. Measuring
// waits for nothing but the current task, so that a window's page that is
// laid out while the window is hidden has its shape in place when it shows.
// Returns the stop; the window keeps its last shape.
export function followWindowShape(
  doc: Document = document,
  send: (shape: WindowShapeRect[]) => Promise<unknown> = setWindowShape,
): () => void {
  const view = doc.defaultView;
  let sent: string | null = null;
  let queued = false;
  let stopped = false;
  const observed = new Set<Element>();
  const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => schedule()) : null;

  const measure = () => {
    queued = false;
    if (stopped) return;
    const marked = new Set(doc.querySelectorAll(`[${kWindowShapeAttribute}]`));
    for (const element of marked) {
      if (!observed.has(element)) sizes?.observe(element);
    }
    for (const element of observed) {
      if (!marked.has(element)) sizes?.unobserve(element);
    }
    observed.clear();
    for (const element of marked) observed.add(element);
    const shape = measureWindowShape(doc);
    const text = JSON.stringify(shape);
    if (text === sent) return;
    sent = text;
    void send(shape).catch(() => {
      // Sent again with the next change.
      if (sent === text) sent = null;
    });
  };
  function schedule() {
    if (queued || stopped) return;
    queued = true;
    queueMicrotask(measure);
  }

  const mutations = new MutationObserver(schedule);
  mutations.observe(doc.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: [kWindowShapeAttribute, 'class', 'style', 'hidden'],
  });
  sizes?.observe(doc.documentElement);
  view?.addEventListener('resize', schedule);
  doc.addEventListener('visibilitychange', schedule);
  measure();
  return () => {
    stopped = true;
    mutations.disconnect();
    sizes?.disconnect();
    view?.removeEventListener('resize', schedule);
    doc.removeEventListener('visibilitychange', schedule);
  };
}

// For a page whose window is transparent around what it paints.
export function useWindowShape(): void {
  useEffect(() => followWindowShape(), []);
}
