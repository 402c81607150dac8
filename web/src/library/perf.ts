// The library's timings on the program's output, as "[library] " lines:
// the route's mount and its first card picture on screen (with performance
// marks of the same names), and, in a test build, the frame rate while the
// page scrolls and the time from a scroll's end to every card on the screen
// showing its picture. The benchmarks in bench/ read them.
import { isTestBuild } from '../env';

// A scroll burst ends after this long without a scroll event: longer than
// the gap between a wheel's notches, short beside a reader's pause.
const kScrollIdle_ms = 400;
// A frame belongs to the scroll when a scroll event came this soon before
// it (the events are dispatched with the frames).
const kScrollFrame_ms = 100;
// A card on the screen still without its picture this long after the
// scroll is reported as missing.
const kPicturesGiveUp_ms = 30_000;

let mountedAt: number | null = null;
let pictureSeen = false;

const mark = (name: string) => {
  try {
    performance.mark(name);
  } catch {
    // Marks are a measurement only.
  }
};

/** The library route mounted: the first card picture is timed from here. */
export function noteLibraryMounted(): void {
  mountedAt = performance.now();
  pictureSeen = false;
  mark('zuvor.library.mount');
  console.info(`[library] mounted at ${Math.round(mountedAt)} ms`);
}

/**
 * A card's picture loaded: the first one after the mount is logged once it
 * is decoded and a frame holding it has been drawn.
 */
export function noteCardPictureLoaded(image: HTMLImageElement): void {
  if (pictureSeen || mountedAt === null) return;
  pictureSeen = true;
  const since = mountedAt;
  void image
    .decode()
    .catch(() => undefined)
    .then(() =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const at = performance.now();
          mark('zuvor.library.first-picture');
          console.info(
            `[library] first card picture painted at ${Math.round(at)} ms, ${Math.round(at - since)} ms after the mount`,
          );
        }),
      ),
    );
}

/**
 * Test builds: counts the animation frames of each scroll burst (any
 * element's scroll) and logs them when it ends. Returns the stop.
 */
export function meterScrollFrames(): () => void {
  if (!isTestBuild) return () => undefined;
  let lastScroll = 0;
  let first = 0;
  let last = 0;
  let frames = 0;
  let longest = 0;
  let request = 0;
  let target: Element | null = null;
  const frame = (t: number) => {
    if (t - lastScroll > kScrollIdle_ms) {
      const ms = last - first;
      const fps = ms > 0 ? ((frames - 1) * 1000) / ms : 0;
      const top = target ? Math.round(target.scrollTop) : 0;
      const end = target ? Math.round(target.scrollHeight - target.clientHeight) : 0;
      console.info(
        `[library] scroll frames=${frames} ms=${Math.round(ms)} fps=${fps.toFixed(1)} longest_ms=${Math.round(longest)} top=${top} end=${end}`,
      );
      request = 0;
      return;
    }
    // Only frames of the scroll itself: none of the quiet tail.
    if (t - lastScroll <= kScrollFrame_ms) {
      if (frames > 0) longest = Math.max(longest, t - last);
      else first = t;
      frames++;
      last = t;
    }
    request = requestAnimationFrame(frame);
  };
  const onScroll = (e: Event) => {
    lastScroll = performance.now();
    target = e.target instanceof Element ? e.target : (document.scrollingElement ?? null);
    if (request) return;
    frames = 0;
    longest = 0;
    request = requestAnimationFrame(frame);
  };
  document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  return () => {
    document.removeEventListener('scroll', onScroll, { capture: true });
    if (request) cancelAnimationFrame(request);
  };
}

/**
 * Test builds: after each scroll, the time from its last scroll event to
 * the first frame in which every card on the screen has its picture
 * loaded, logged once the scroll is over (no scroll event for
 * kScrollFrame_ms) with the scroll's place. Returns the stop.
 */
export function meterScreenPictures(): () => void {
  if (!isTestBuild) return () => undefined;
  let lastScroll = 0;
  let scroller: Element | null = null;
  let request = 0;
  // The frame from which every card on the screen had its picture.
  let doneAt: number | null = null;
  const state = () => {
    const view = scroller?.getBoundingClientRect();
    if (!scroller || !view) return { cards: 0, shown: 0 };
    const cards = [...scroller.querySelectorAll('[data-zuvor-part="zuvo-card"]')].filter((card) => {
      const box = card.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom && box.height > 0;
    });
    const shown = cards.filter((card) => {
      const img = card.querySelector<HTMLImageElement>('img.zuvo-card__image');
      return img !== null && img.complete && img.naturalWidth > 0;
    }).length;
    return { cards: cards.length, shown };
  };
  const check = (t: number) => {
    const { cards, shown } = state();
    if (shown < cards) doneAt = null;
    else doneAt ??= t;
    const quiet = t - lastScroll > kScrollFrame_ms;
    const givenUp = t - lastScroll > kPicturesGiveUp_ms;
    if (quiet && (doneAt !== null || givenUp)) {
      const ms = doneAt === null ? t - lastScroll : Math.max(0, doneAt - lastScroll);
      console.info(
        `[library] screen pictures cards=${cards} missing=${cards - shown} top=${Math.round(scroller?.scrollTop ?? 0)} ms=${Math.round(ms)}`,
      );
      request = 0;
      return;
    }
    request = requestAnimationFrame(check);
  };
  const onScroll = (e: Event) => {
    lastScroll = performance.now();
    doneAt = null;
    scroller = e.target instanceof Element ? e.target : (document.scrollingElement ?? null);
    if (!request) request = requestAnimationFrame(check);
  };
  document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  return () => {
    document.removeEventListener('scroll', onScroll, { capture: true });
    if (request) cancelAnimationFrame(request);
  };
}
