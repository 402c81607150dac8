import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { buildConstants } from './tooling/constants';
import { entryInputs, pageEntries } from './tooling/page-entries';
import { rootScripts } from './tooling/root-scripts';

const constants = buildConstants();
// The browser tests' build also holds their harness page.
const harness = process.env.ZUVOR_WEB_TEST_HARNESS === '1';

export default defineConfig({
  plugins: [react(), rootScripts(constants), pageEntries()],
  define: {
    __ZUVOR_BUILD__: JSON.stringify(constants),
    __ZUVOR_TEST_BUILD__: JSON.stringify(process.env.ZUVOR_TEST_BUILD === '1'),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.ZUVOR_WEB_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    // The native side embeds every file; no source maps in the program.
    sourcemap: false,
    // Fonts and images stay separate files: the page policy admits data:
    // fonts, but one copy in the table is enough.
    assetsInlineLimit: 0,
    rollupOptions: {
      // The page and one entry per surface (`tooling/page-entries.ts`): a
      // window evaluates its own surface's modules and the shared ones.
      input: {
        index: 'index.html',
        ...entryInputs(),
        ...(harness ? { harness: 'tests/browser/harness/index.html' } : {}),
      },
      output: {
        manualChunks(id) {
          // An asset's address (`?url`) is a one-line module: it stays with
          // whoever imports it, or the whole library's chunk would load with
          // it at start.
          if (id.includes('?url')) return undefined;
          // The sign-in service's library is large and only the main window
          // needs it, after its first paint: a chunk of its own.
          if (id.includes('/node_modules/@clerk/')) return 'sign-in-service';
          // The annotation editor's drawing library loads when an editor opens.
          if (id.includes('/node_modules/konva/')) return 'image-annotation';
          // The PDF renderer loads when the first PDF thumbnail is drawn.
          if (id.includes('/node_modules/pdfjs-dist/')) return 'pdf-renderer';
          // React is in every page: one chunk that every window shares.
          if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'vendor';
          // The crash-report client only loads in the windows that report.
          if (id.includes('/node_modules/@sentry')) return 'crash-reporting';
          // Other libraries (the router, the schema library) go with the
          // pages that use them.
          if (id.endsWith('/src/env.ts')) return 'env';
          return undefined;
        },
      },
    },
  },
});
