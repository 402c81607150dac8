import { describe, expect, it } from 'vitest';
import { surfaceEntries } from '../../tooling/surface-entries';
import { pageEntryMarkup, writePageEntry, type PageEntry } from './pageEntry';
import { selectSurface } from './surfaces';

const entry = (name: string): PageEntry => ({
  script: `/assets/${name}-h.js`,
  styles: ['/assets/start-h.css', `/assets/${name}-h.css`],
  preloads: ['/assets/vendor-h.js'],
});

// A document that records what the loader writes, at a given address.
function documentAt(address: string) {
  const url = new URL(`zuvor://localhost/index.html${address}`);
  const written: string[] = [];
  const doc = {
    location: { search: url.search, hash: url.hash },
    write: (text: string) => written.push(text),
  } as unknown as Document;
  return { doc, written };
}

describe('page entry', () => {
  const entries = Object.fromEntries(
    Object.entries(surfaceEntries).map(([surface, name]) => [surface, entry(name)]),
  );

  it.each([
    ['', 'main'],
    ['#/camera-overlay', 'camera-overlay'],
    ['#/recorder-controls', 'recorder-controls'],
    ['?overlay=monitor', 'capture-overlay'],
    ['?validation=blank#/camera-overlay', 'validation-blank'],
  ])('index.html%s writes the %s entry', (address, name) => {
    const { doc, written } = documentAt(address);
    writePageEntry(entries, doc);
    expect(written).toEqual([
      `<link rel="stylesheet" href="/assets/start-h.css">` +
        `<link rel="stylesheet" href="/assets/${name}-h.css">` +
        `<link rel="modulepreload" crossorigin href="/assets/vendor-h.js">` +
        `<script type="module" crossorigin src="/assets/${name}-h.js"></script>`,
    ]);
  });

  it('has an entry for every surface the address can choose', () => {
    const addresses = ['', '?validation=blank', '?overlay=region', '?overlay=monitor'].concat(
      ['#/camera-overlay', '#/recorder-controls', '?debugger=1'],
      ['?overlay=post-capture', '?overlay=capture-launcher', '?overlay=window-picker'],
    );
    const chosen = addresses.map((address) => {
      const url = new URL(`zuvor://localhost/index.html${address}`);
      return selectSurface({ search: url.search, hash: url.hash }).id;
    });
    expect(new Set(chosen).size).toBe(addresses.length);
    expect(Object.keys(surfaceEntries).sort()).toEqual([...chosen].sort());
  });

  it('writes nothing for a surface the build has no entry for', () => {
    const { doc, written } = documentAt('#/camera-overlay');
    expect(() => writePageEntry({ main: entry('main') }, doc)).toThrow(
      'page entry: the build has no entry for the surface camera-overlay',
    );
    expect(written).toEqual([]);
  });

  it.each(['/assets/a.js"><script src="x', 'https://elsewhere.test/a.js', 'assets/a.js'])(
    'refuses %s as an asset path',
    (path) => {
      expect(() => pageEntryMarkup({ ...entry('main'), script: path })).toThrow(
        `page entry: not an asset path: ${path}`,
      );
    },
  );
});
