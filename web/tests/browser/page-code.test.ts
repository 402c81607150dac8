// Each window evaluates only its own surface's code: the small windows that
// live for the whole run (the camera bubble, the recorder controls) carry
// none of the main window's modules or styles, and the main window carries
// neither theirs nor a rendering that waits past its load.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRig, type OpenPage, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

interface PageCode {
  // Bytes of the page's own scripts, as evaluated (not as compressed).
  scriptBytes: number;
  // The first selector of each surface's own stylesheet that the document
  // has a rule for.
  selectors: string[];
}

// One selector of each page's own stylesheet.
const ownSelectors = {
  main: '.zuvor-app-root',
  recorderControls: '.zrc-page',
};

function pageCode(open: OpenPage): Promise<PageCode> {
  return open.page.evaluate((selectors) => {
    const scripts = performance
      .getEntriesByType('resource')
      .filter((entry) => new URL(entry.name).pathname.endsWith('.js'))
      .map((entry) => (entry as PerformanceResourceTiming).decodedBodySize);
    const texts = [...document.styleSheets].flatMap((sheet) =>
      [...sheet.cssRules].map((rule) => (rule as CSSStyleRule).selectorText ?? ''),
    );
    return {
      scriptBytes: scripts.reduce((sum, bytes) => sum + bytes, 0),
      selectors: selectors.filter((selector) => texts.includes(selector)),
    };
  }, Object.values(ownSelectors));
}

async function openSurface(address: string, page: string, initScripts?: string[]) {
  const open = await rig.open({ path: `/index.html${address}`, initScripts });
  await open.page.locator(`[data-zuvor-page="${page}"]`).waitFor();
  // Lazy chunks the page asked for on its own are part of what it costs.
  await open.page.waitForLoadState('networkidle');
  return open;
}

describe('page code per window', () => {
  it('keeps the permanent small windows to a fraction of the main window', async () => {
    const main = await openSurface('', 'app-root');
    const mainCode = await pageCode(main);
    await main.close();
    expect(mainCode.selectors).toEqual([ownSelectors.main]);

    for (const [address, page, own] of [
      ['#/camera-overlay', 'camera-overlay', []],
      ['#/recorder-controls', 'recorder-controls', [ownSelectors.recorderControls]],
    ] as const) {
      const open = await openSurface(address, page);
      try {
        const code = await pageCode(open);
        expect(code.selectors, address).toEqual(own);
        // The main window's tree, the crash-report client and the schema
        // library are most of its code; a small window that loaded them
        // would be near the main window's size.
        expect(code.scriptBytes, address).toBeLessThan(mainCode.scriptBytes / 2);
      } finally {
        await open.close();
      }
    }
  });

  it('has the main window rendered when its load event fires', async () => {
    const main = await openSurface('', 'app-root', [
      `window.addEventListener('load', () => {
         const root = document.getElementById('root');
         window.__rootAtLoad = root !== null && root.firstElementChild !== null;
       });`,
    ]);
    try {
      await main.page.waitForFunction(() => '__rootAtLoad' in window);
      expect(
        await main.page.evaluate(() => (window as { __rootAtLoad?: boolean }).__rootAtLoad),
      ).toBe(true);
    } finally {
      await main.close();
    }
  });
});
