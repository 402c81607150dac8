import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { buildConstants } from './tooling/constants';
import { rootScripts } from './tooling/root-scripts';

const constants = buildConstants();
// The browser tests' build also holds their harness page.
const harness = process.env.ZUVOR_WEB_TEST_HARNESS === '1';

export default defineConfig({
  plugins: [react(), rootScripts(constants)],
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
      input: harness
        ? { index: 'index.html', harness: 'tests/browser/harness/index.html' }
        : { index: 'index.html' },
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
          if (id.includes('/node_modules/')) return 'vendor';
          if (id.endsWith('/src/env.ts')) return 'env';
          return undefined;
        },
      },
    },
  },
});
