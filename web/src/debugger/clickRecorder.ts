// How long the main page's clicks take: from the pointer going down to the
// click, the click's handlers, and the click to the next painted frame.

export interface ClickRecord {
  ts: number;
  target: string;
  // -1 when no pointer-down came before the click (a keyboard "click").
  downToClick: number;
  handlerSync: number;
  clickToPaint: number;
}

// The newest clicks are what a stale-state report is about.
const keptClicks_count = 20;
// What of an element's text names it in a row.
const targetText_chars = 32;

export function describeTarget(target: EventTarget | null): string {
  if (!(target instanceof Element)) return '?';
  let out = target.tagName.toLowerCase();
  if (target.id) out += `#${target.id}`;
  const classes = target.getAttribute('class');
  if (typeof classes === 'string') {
    const first = classes.split(/\s+/).filter(Boolean).slice(0, 2);
    if (first.length) out += `.${first.join('.')}`;
  }
  const text = (target.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, targetText_chars);
  if (text) out += ` "${text}"`;
  return out;
}

export function createClickRecorder(win: Window = window) {
  const clicks: ClickRecord[] = [];
  const subscribers = new Set<(clicks: ClickRecord[]) => void>();
  let lastDown: number | null = null;
  let installed = false;

  const onDown = () => {
    lastDown = win.performance.now();
  };
  const onClick = (event: Event) => {
    const t = win.performance.now();
    const ts = Date.now();
    const downToClick = lastDown === null ? -1 : t - lastDown;
    const target = describeTarget(event.target);
    let handlerSync = 0;
    queueMicrotask(() => {
      handlerSync = win.performance.now() - t;
    });
    win.requestAnimationFrame(() =>
      win.requestAnimationFrame(() => {
        clicks.unshift({
          ts,
          target,
          downToClick,
          handlerSync,
          clickToPaint: win.performance.now() - t,
        });
        if (clicks.length > keptClicks_count) clicks.length = keptClicks_count;
        const copy = read();
        subscribers.forEach((fn) => fn(copy));
      }),
    );
  };

  function read(): ClickRecord[] {
    return clicks.map((click) => ({ ...click }));
  }

  return {
    install() {
      if (installed) return;
      installed = true;
      win.addEventListener('pointerdown', onDown, true);
      win.addEventListener('click', onClick, true);
    },
    read,
    subscribe(fn: (clicks: ClickRecord[]) => void) {
      subscribers.add(fn);
      return () => void subscribers.delete(fn);
    },
  };
}
