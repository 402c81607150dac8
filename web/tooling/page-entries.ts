// Each surface's entry module and the loader that picks one per window
// ("/page-entry.js", from src/boot/pageEntryScript.ts): the build makes one
// entry per module below, lets shared code fall into shared chunks, and
// writes into the loader, for every surface, the entry's file with the
// stylesheets and modules it needs.
import { fileURLToPath } from 'node:url';
import { build as esbuild } from 'esbuild';
import type { OutputBundle, OutputChunk } from 'rollup';
import type { Plugin } from 'vite';
import type { PageEntry } from '../src/boot/pageEntry';
import { surfaceEntries } from './surface-entries';

export { surfaceEntries };

const entryModule = (name: string) => `src/surfaces/${name}.tsx`;

// The rollup inputs: one per entry module, keyed by its name (the name its
// chunk's file carries).
export function entryInputs(): Record<string, string> {
  const inputs: Record<string, string> = {};
  for (const name of new Set(Object.values(surfaceEntries))) inputs[name] = entryModule(name);
  return inputs;
}

const loaderSource = fileURLToPath(new URL('../src/boot/pageEntryScript.ts', import.meta.url));

async function loaderText(entries: Record<string, PageEntry>): Promise<string> {
  const result = await esbuild({
    entryPoints: [loaderSource],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    minify: true,
    write: false,
    legalComments: 'none',
    define: { __ZUVOR_PAGE_ENTRIES__: JSON.stringify(entries) },
  });
  return result.outputFiles[0]!.text;
}

interface ChunkCss {
  viteMetadata?: { importedCss: Set<string> };
}

// The entry's page: the chunks it imports (directly or through each other)
// and their stylesheets, each chunk's after those of the chunks it imports,
// which is the order the single stylesheet of a whole build has them in.
export function pageEntryOf(bundle: OutputBundle, entry: OutputChunk): PageEntry {
  const styles: string[] = [];
  const preloads: string[] = [];
  const seen = new Set<string>();
  const visit = (chunk: OutputChunk) => {
    if (seen.has(chunk.fileName)) return;
    seen.add(chunk.fileName);
    for (const name of chunk.imports) {
      const imported = bundle[name];
      if (imported?.type === 'chunk') visit(imported);
    }
    if (chunk !== entry) preloads.push(`/${chunk.fileName}`);
    for (const css of (chunk as ChunkCss).viteMetadata?.importedCss ?? []) {
      if (!styles.includes(`/${css}`)) styles.push(`/${css}`);
    }
  };
  visit(entry);
  return { script: `/${entry.fileName}`, styles, preloads };
}

export function pageEntries(): Plugin {
  return {
    name: 'zuvor-page-entries',
    configureServer(server) {
      // The development server transforms each entry module itself.
      const entries: Record<string, PageEntry> = {};
      for (const [surface, name] of Object.entries(surfaceEntries)) {
        entries[surface] = { script: `/${entryModule(name)}`, styles: [], preloads: [] };
      }
      server.middlewares.use('/page-entry.js', (_req, res, next) => {
        loaderText(entries).then((text) => {
          res.setHeader('Content-Type', 'text/javascript');
          res.end(text);
        }, next);
      });
    },
    async generateBundle(_options, bundle) {
      const byName = new Map<string, OutputChunk>();
      for (const output of Object.values(bundle)) {
        if (output.type === 'chunk' && output.isEntry) byName.set(output.name, output);
      }
      const entries: Record<string, PageEntry> = {};
      for (const [surface, name] of Object.entries(surfaceEntries)) {
        const chunk = byName.get(name);
        if (!chunk) this.error(`page entries: no chunk for the entry ${name}`);
        entries[surface] = pageEntryOf(bundle, chunk);
      }
      this.emitFile({
        type: 'asset',
        fileName: 'page-entry.js',
        source: await loaderText(entries),
      });
    },
  };
}
