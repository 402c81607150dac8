// The classic scripts at the root of the build, outside the module graph:
// "/bootstrap-guard.js", which runs before any module with the crash-report
// endpoint of the build written into it, and "/main-window-init.js", the
// main window's document-start script that the shell attaches to that
// window.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build as esbuild } from 'esbuild';
import type { Plugin } from 'vite';
import { parseDsn, type BuildConstants } from './constants';

const guardTemplate = fileURLToPath(new URL('../bootstrap/bootstrap-guard.js', import.meta.url));
const mainWindowInitEntry = fileURLToPath(
  new URL('../src/boot/mainWindowInit.ts', import.meta.url),
);

export function guardSource(constants: BuildConstants): string {
  const dsn = parseDsn(constants.crashReportDsn);
  const endpoint = dsn
    ? `${dsn.scheme}://${dsn.host}/api/${dsn.projectId}/envelope/?sentry_key=${dsn.publicKey}&sentry_version=7`
    : '';
  return readFileSync(guardTemplate, 'utf8')
    .replace('__ZUVOR_ENVELOPE_URL__', JSON.stringify(endpoint))
    .replace('__ZUVOR_ENVIRONMENT__', JSON.stringify(constants.environment));
}

async function mainWindowInitSource(): Promise<string> {
  const result = await esbuild({
    entryPoints: [mainWindowInitEntry],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    minify: false,
    write: false,
    legalComments: 'none',
  });
  return result.outputFiles[0]!.text;
}

export function rootScripts(constants: BuildConstants): Plugin {
  return {
    name: 'zuvor-root-scripts',
    configureServer(server) {
      server.middlewares.use('/bootstrap-guard.js', (_req, res) => {
        res.setHeader('Content-Type', 'text/javascript');
        res.end(guardSource({ ...constants, environment: 'development' }));
      });
    },
    async generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'bootstrap-guard.js',
        source: guardSource(constants),
      });
      this.emitFile({
        type: 'asset',
        fileName: 'main-window-init.js',
        source: await mainWindowInitSource(),
      });
    },
  };
}
