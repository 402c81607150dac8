// The library's lists drawn a window at a time: of a thousand cards only
// the rows near the screen are in the page. Every row (a date header, a
// row of the grid's cards, a card of the list) has its place worked out
// from the heights of the rows before it: measured once a row has been
// drawn, guessed from the rows measured so far until then. The list keeps
// the height of all its rows, so the scroll bar and the scroll's end are
// those of the whole list.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import type { Block, Bucket } from './rules';

// Rows are drawn this far beyond the screen's top and bottom: a fast wheel
// scroll moves about 100 px a frame, so a row is drawn some frames before
// it comes into view.
const kOverscan_px = 800;
// A row's height before any row has been measured: about a grid row of
// cards at the window's opening size.
const kGuessRow_px = 300;
const kGuessHeader_px = 40;
// A window that moved asks for its pictures once it has stayed this long:
// a wheel's notches come 10-50 ms apart, a reader's pause is longer.
const kSettle_ms = 120;
// Heights closer than this are the same (layout rounds to fractions).
const kSameHeight_px = 0.5;

// The window before the page has been measured: the screen's height from
// the list's top.
const initialView = () => ({
  top: 0,
  height: typeof window === 'undefined' ? 1000 : window.innerHeight,
});

export interface Layout {
  keys: string[];
  tops: number[];
  heights: number[];
  total: number;
}

export const rowKeyOf = <T,>(block: Block<T>): string =>
  'header' in block ? `h-${block.header}` : `b-${block.block}`;

// Where each row goes: measured heights where known, otherwise the mean of
// the measured rows of the same kind.
export function layoutOf<T>(blocks: readonly Block<T>[], sizes: ReadonlyMap<string, number>) {
  const keys = blocks.map(rowKeyOf);
  let rows = 0;
  let rowSum = 0;
  let headers = 0;
  let headerSum = 0;
  keys.forEach((key, i) => {
    const size = sizes.get(key);
    if (size === undefined) return;
    if ('header' in blocks[i]!) {
      headers++;
      headerSum += size;
    } else {
      rows++;
      rowSum += size;
    }
  });
  const rowGuess = rows > 0 ? rowSum / rows : kGuessRow_px;
  const headerGuess = headers > 0 ? headerSum / headers : kGuessHeader_px;
  const tops: number[] = [];
  const heights: number[] = [];
  let total = 0;
  keys.forEach((key, i) => {
    const height = sizes.get(key) ?? ('header' in blocks[i]! ? headerGuess : rowGuess);
    tops.push(total);
    heights.push(height);
    total += height;
  });
  return { keys, tops, heights, total } satisfies Layout;
}

// The rows that reach into [from, to): [first, end).
export function rowsWithin(layout: Layout, from: number, to: number): [number, number] {
  const { tops, heights } = layout;
  const n = tops.length;
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid]! + heights[mid]! <= from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid]! < to) lo = mid + 1;
    else hi = mid;
  }
  return [first, Math.max(first, lo)];
}

// The rows' order by their distance from the screen, the rows on it
// first (top to bottom), then the nearest of the others.
export function nearestFirst(layout: Layout, from: number, to: number): number[] {
  // Off the screen: how far; on it: -1.
  const distance = (i: number) => {
    const top = layout.tops[i]!;
    const bottom = top + layout.heights[i]!;
    return bottom <= from ? from - bottom : top >= to ? top - to : -1;
  };
  return layout.tops.map((_, i) => i).sort((a, b) => distance(a) - distance(b) || a - b);
}

// The nearest ancestor that scrolls; null when the document does.
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return at;
  }
  return null;
}

type Render = (entry: never) => ReactNode;

// A row's entries, drawn again only when they or their drawing change (not
// when the window moves).
const Cells = memo(function Cells({
  entries,
  render,
}: {
  entries: readonly unknown[];
  render: Render;
}) {
  return <>{entries.map((entry) => render(entry as never))}</>;
});

export interface WindowedProps<T> {
  blocks: readonly Block<T>[];
  className: string;
  // The grid's columns as laid out, told whenever they change (grids only).
  onColumns?: (columns: number) => void;
  renderEntry: (entry: T) => ReactNode;
  renderHeader?: (bucket: Bucket) => ReactNode;
  // The entries nearest the screen first, whenever the window or the list
  // changes: what to fetch pictures for first.
  onNear?: (entries: T[]) => void;
  part?: string;
}

export function Windowed<T>({
  blocks,
  className,
  onColumns,
  renderEntry,
  renderHeader,
  onNear,
  part,
}: WindowedProps<T>) {
  const box = useRef<HTMLDivElement | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // The measured heights by row: kept up to date by the observer, and
  // published to the drawing as a copy.
  const sizes = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [view, setView] = useState(initialView);
  // The row holding the keyboard's focus stays drawn wherever it is.
  const [focused, setFocused] = useState<string | null>(null);

  const layout = useMemo(() => layoutOf(blocks, measured), [blocks, measured]);
  const [first, end] = rowsWithin(
    layout,
    view.top - kOverscan_px,
    view.top + view.height + kOverscan_px,
  );

  const latest = useRef({ layout, first, end, view });
  useLayoutEffect(() => {
    latest.current = { layout, first, end, view };
  });

  // Where the screen is over the list, in the list's own coordinates.
  const measureView = useCallback(() => {
    const list = box.current;
    if (!list) return null;
    const top = list.getBoundingClientRect().top;
    const outer = scroller.current;
    if (!outer) return { top: -top, height: window.innerHeight };
    return { top: outer.getBoundingClientRect().top - top, height: outer.clientHeight };
  }, []);
  // A new window when the rows to draw change.
  const follow = useCallback(() => {
    const next = measureView();
    if (!next) return;
    const { layout: current, first: drawnFirst, end: drawnEnd } = latest.current;
    const [f, e] = rowsWithin(
      current,
      next.top - kOverscan_px,
      next.top + next.height + kOverscan_px,
    );
    if (f !== drawnFirst || e !== drawnEnd) setView(next);
  }, [measureView]);

  // The first row on the screen and its place, before a change of the
  // measured sizes: the screen stays on it when rows above change height.
  const anchor = useRef<{ key: string; top: number } | null>(null);
  useLayoutEffect(() => {
    const held = anchor.current;
    anchor.current = null;
    if (!held) return;
    const i = layout.keys.indexOf(held.key);
    const outer = scroller.current ?? document.scrollingElement;
    if (i < 0 || !outer) return;
    const shift = layout.tops[i]! - held.top;
    if (Math.abs(shift) >= kSameHeight_px) outer.scrollBy({ top: shift, behavior: 'instant' });
  }, [layout]);

  // Row and list sizes; the grid's columns. (One observer for the list and
  // its rows, made on first use: the rows' refs come before the effects.)
  const observer = useRef<ResizeObserver | null>(null);
  const width = useRef(0);
  const columnsSeen = useRef(0);
  const latestOnColumns = useRef(onColumns);
  useLayoutEffect(() => {
    latestOnColumns.current = onColumns;
  });
  const countColumns = useCallback(() => {
    const list = box.current;
    const tell = latestOnColumns.current;
    if (!list || !tell) return;
    const count = Math.max(
      1,
      getComputedStyle(list).gridTemplateColumns.split(' ').filter(Boolean).length,
    );
    if (count !== columnsSeen.current) {
      columnsSeen.current = count;
      tell(count);
    }
  }, []);
  const resized = useCallback(
    (records: ResizeObserverEntry[]) => {
      const list = box.current;
      let changed = false;
      // The list's own width first: at another width every row's height
      // is another, and the rows measured before are guessed again.
      for (const record of records) {
        if (record.target !== list) continue;
        const w = record.contentRect.width;
        if (Math.abs(w - width.current) >= kSameHeight_px) {
          width.current = w;
          if (sizes.current.size > 0) {
            sizes.current.clear();
            changed = true;
          }
          countColumns();
        }
      }
      for (const record of records) {
        const row = record.target as HTMLElement;
        const key = row.dataset.row;
        if (record.target === list || !key || !row.isConnected) continue;
        const height = record.borderBoxSize?.[0]?.blockSize ?? row.getBoundingClientRect().height;
        const known = sizes.current.get(key);
        if (known !== undefined && Math.abs(known - height) < kSameHeight_px) continue;
        sizes.current.set(key, height);
        changed = true;
      }
      if (!changed) return;
      // The row at the screen's top keeps its place on the screen.
      const { layout: current } = latest.current;
      const seen = measureView();
      const at = seen ? rowsWithin(current, seen.top, seen.top + 1)[0] : current.keys.length;
      anchor.current =
        seen && seen.top > 0 && at < current.keys.length
          ? { key: current.keys[at]!, top: current.tops[at]! }
          : null;
      setMeasured(new Map(sizes.current));
    },
    [countColumns, measureView],
  );
  const observerOf = useCallback(() => {
    if (!observer.current && typeof ResizeObserver === 'function')
      observer.current = new ResizeObserver(resized);
    return observer.current;
  }, [resized]);
  useLayoutEffect(() => {
    const list = box.current;
    if (!list) return;
    scroller.current = scrollerOf(list);
    // The columns before the first picture: a grid drawn with the guessed
    // ones would be drawn again at once.
    width.current = list.getBoundingClientRect().width;
    countColumns();
    const watcher = observerOf();
    watcher?.observe(list);
    for (const row of list.querySelectorAll(':scope > [data-row]')) watcher?.observe(row);
    const target: HTMLElement | Window = scroller.current ?? window;
    target.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow);
    return () => {
      watcher?.disconnect();
      target.removeEventListener('scroll', follow);
      window.removeEventListener('resize', follow);
    };
  }, [follow, observerOf, countColumns]);
  // After every drawing: the list may have moved (a banner above it, a
  // list of another length).
  useLayoutEffect(() => {
    follow();
  });

  const observe = useCallback(
    (row: HTMLDivElement | null) => {
      const watcher = observerOf();
      if (!row || !watcher) return;
      watcher.observe(row);
      return () => watcher.unobserve(row);
    },
    [observerOf],
  );

  // Pictures for the rows nearest the screen first: at once for a new
  // list; once the screen rests for a window that moved (cards that only
  // fly past are not fetched), what was asked for where it was giving way
  // at once.
  const latestOnNear = useRef(onNear);
  useLayoutEffect(() => {
    latestOnNear.current = onNear;
  });
  const told = useRef<{ blocks: readonly Block<T>[] | null; first: number; end: number }>({
    blocks: null,
    first: 0,
    end: 0,
  });
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(settle.current), []);
  useEffect(() => {
    const tell = latestOnNear.current;
    if (!tell) return;
    const order = () =>
      nearestFirst(layout, view.top, view.top + view.height).flatMap((i) => {
        const block = blocks[i]!;
        return 'entries' in block ? block.entries : [];
      });
    const was = told.current;
    if (was.blocks === blocks && was.first === first && was.end === end) return;
    told.current = { blocks, first, end };
    clearTimeout(settle.current);
    if (was.blocks !== blocks) return tell(order());
    tell([]);
    settle.current = setTimeout(() => tell(order()), kSettle_ms);
    // The window's rows stand for the view: a move within them changes
    // nothing to fetch.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [blocks, layout, first, end]);

  const drawn: number[] = [];
  for (let i = first; i < end; i++) drawn.push(i);
  const pinned = focused === null ? -1 : layout.keys.indexOf(focused);
  if (pinned >= 0 && (pinned < first || pinned >= end)) {
    drawn.push(pinned);
    drawn.sort((a, b) => a - b);
  }

  return (
    <div
      ref={box}
      className={`${className} zuvo-library__window`}
      data-zuvor-part={part}
      style={{ height: layout.total }}
    >
      {drawn.map((i) => {
        const block = blocks[i]!;
        const key = layout.keys[i]!;
        return (
          <div
            key={key}
            ref={observe}
            data-row={key}
            className={`zuvo-library__row${'header' in block ? ' is-header' : ''}`}
            style={{ top: layout.tops[i] }}
            onFocus={() => setFocused(key)}
            onBlur={() => setFocused(null)}
          >
            {'header' in block ? (
              renderHeader?.(block.header)
            ) : (
              <Cells entries={block.entries} render={renderEntry as Render} />
            )}
          </div>
        );
      })}
    </div>
  );
}
