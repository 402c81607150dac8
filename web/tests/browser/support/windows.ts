// The program's windows at the sizes the native side opens them at: one
// table (src/support/window_sizes.json) that the native build compiles in
// and the browser tests read, so a page is tested in the window it gets.
import { readFileSync } from 'node:fs';

export interface Extent {
  width: number;
  height: number;
}

export interface WindowSizes {
  size: Extent;
  min?: Extent;
  max?: Extent;
}

export type WindowName =
  | 'main'
  | 'camera-overlay'
  | 'recorder-controls'
  | 'capture-launcher'
  | 'window-picker'
  | 'post-capture-hud'
  | 'debugger';

interface Table {
  windows: Record<
    string,
    { size: [number, number]; min?: [number, number]; max?: [number, number] }
  >;
  'test-screen': { size: [number, number] };
}

const table = JSON.parse(
  readFileSync(new URL('../../../../src/support/window_sizes.json', import.meta.url), 'utf8'),
) as Table;

const extent = (pair: [number, number] | undefined): Extent | undefined =>
  pair && { width: pair[0], height: pair[1] };

export const windowSizes = Object.fromEntries(
  Object.entries(table.windows).map(([name, entry]) => [
    name,
    { size: extent(entry.size)!, min: extent(entry.min), max: extent(entry.max) },
  ]),
) as Record<WindowName, WindowSizes>;

// The test session's screen: a full-screen overlay covers a display this
// size.
export const testScreen: Extent = extent(table['test-screen'].size)!;

// The window a page opens in, from its window label ("window-picker-r1" is
// a window picker, "region-overlay-0" a full-screen overlay).
export function windowOf(label: string): WindowName | 'overlay' {
  if (label in windowSizes) return label as WindowName;
  if (label.startsWith('window-picker-')) return 'window-picker';
  if (/^(region|monitor)-overlay-\d+$/.test(label)) return 'overlay';
  throw new Error(`window size: no window of the program is labelled "${label}"`);
}

// Which of a window's sizes: the one it opens at, or the least it can be
// made (for the windows that have one).
export type WindowState = 'size' | 'min';

export function viewportFor(label: string, state: WindowState = 'size'): Extent {
  const name = windowOf(label);
  if (name === 'overlay') return testScreen;
  const sizes = windowSizes[name];
  const chosen = state === 'min' ? sizes.min : sizes.size;
  if (!chosen) throw new Error(`window size: the ${name} window has no ${state} size`);
  return chosen;
}
