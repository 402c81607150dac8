// Room for a popover that opens above the recorder controls: the bar's
// window is only as high as the panel, so while such a popover is open the
// window grows upwards by what the popover lacks (its bottom edge stays
// where it is, as when the camera part grows, and its top never goes above
// its display's), and it gives the room back when the popover closes.
import { currentWindow, logicalSize, physicalPosition, type AppWindow } from '../native/window';

// Between an open popover and the window's top edge: its shadow stays in
// the window.
const kPopoverTopMargin_px = 8;

export interface PopoverRoom {
  // The open popover, measured now, or null once it has closed.
  fit(popover: HTMLElement | null): void;
  // Someone else (a drag) put the window's top left corner here, physical
  // pixels.
  movedTo(x: number, y: number): void;
  // The program placed the window afresh: nothing of it is grown any more.
  reset(): void;
}

interface Rest {
  // Where the window's top left corner is when not grown, physical pixels.
  x: number;
  top: number;
  // Its size then, logical pixels.
  width: number;
  height: number;
  scale: number;
  // The top of its display, physical pixels.
  displayTop: number;
}

export function popoverRoom(win: AppWindow = currentWindow(), view: Window = window): PopoverRoom {
  let rest: Rest | null = null;
  // How far the top is above the rest position now, physical pixels.
  let moved = 0;
  let shown = 0;
  // One step at a time, in the order asked.
  let chain: Promise<void> = Promise.resolve();
  const queue = (step: () => Promise<void>) => {
    chain = chain.then(step).catch(() => {});
  };

  const place = async (r: Rest, height: number) => {
    if (height === shown) return;
    shown = height;
    const wanted = Math.round((height - r.height) * r.scale);
    moved = Math.max(0, Math.min(wanted, r.top - r.displayTop));
    // Sent together, so that the window moves and grows in one step.
    await Promise.all([
      win.setPosition(physicalPosition(r.x, r.top - moved)),
      win.setSize(logicalSize(r.width, height)),
    ]);
  };

  return {
    fit(popover) {
      // From the window's bottom edge to the popover's top: growing the
      // window upwards does not change it (the panel sits at the bottom).
      const need = popover
        ? Math.ceil(view.innerHeight - popover.getBoundingClientRect().top + kPopoverTopMargin_px)
        : 0;
      queue(async () => {
        if (!rest) {
          if (need <= view.innerHeight) return;
          const [position, scale, display] = await Promise.all([
            win.outerPosition(),
            win.scaleFactor(),
            win.currentMonitor(),
          ]);
          rest = {
            x: position.x,
            top: position.y,
            width: view.innerWidth,
            height: view.innerHeight,
            scale,
            displayTop: display?.position.y ?? Number.NEGATIVE_INFINITY,
          };
          shown = rest.height;
        }
        const r = rest;
        if (need > r.height) return place(r, need);
        rest = null;
        await place(r, r.height);
        moved = 0;
      });
    },
    movedTo(x, y) {
      if (!rest) return;
      rest.x = x;
      rest.top = y + moved;
    },
    reset() {
      queue(async () => {
        rest = null;
        moved = 0;
      });
    },
  };
}
