// The page's loader, a classic script in the head of index.html (built on
// its own into "/page-entry.js"): it chooses the window's surface from the
// address and writes that surface's stylesheets, module preloads and entry
// module into the document, so that each window fetches and evaluates only
// its own surface's code. Written into the parser's stream, the entry is an
// ordinary module script of the page: it runs before DOMContentLoaded and
// the page's load waits for it, as it would for a script of the page itself.
import { selectSurface } from './surfaces';

export interface PageEntry {
  // The entry module, its stylesheets in cascade order and the modules it
  // imports (fetched at once rather than one import after another).
  script: string;
  styles: string[];
  preloads: string[];
}

// The addresses are the build's own asset paths; anything else in them is
// a fault of the build, not something to write into the page.
const assetPath = /^\/[\w./-]+$/;

function checked(path: string): string {
  if (!assetPath.test(path)) throw new Error(`page entry: not an asset path: ${path}`);
  return path;
}

export function pageEntryMarkup(entry: PageEntry): string {
  const styles = entry.styles.map((href) => `<link rel="stylesheet" href="${checked(href)}">`);
  const preloads = entry.preloads.map(
    (href) => `<link rel="modulepreload" crossorigin href="${checked(href)}">`,
  );
  const script = `<script type="module" crossorigin src="${checked(entry.script)}"></script>`;
  return [...styles, ...preloads, script].join('');
}

export function writePageEntry(entries: Record<string, PageEntry>, doc: Document = document): void {
  const { search, hash } = doc.location;
  const surface = selectSurface({ search, hash });
  const entry = Object.hasOwn(entries, surface.id) ? entries[surface.id] : undefined;
  if (!entry) throw new Error(`page entry: the build has no entry for the surface ${surface.id}`);
  doc.write(pageEntryMarkup(entry));
}
