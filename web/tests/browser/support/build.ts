// The browser tests run against a build of their own, made once per run,
// whose deployment settings point at hosts the tests answer for.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const testDist = fileURLToPath(new URL('../../../.test-dist/', import.meta.url));
const webDir = fileURLToPath(new URL('../../../', import.meta.url));

export const testOrigins = {
  backend: 'https://api.zuvor.test',
  signIn: 'https://clerk.zuvor.test',
  signInImages: 'https://img.signin.test',
  ingest: 'https://ingest.zuvor.test',
};
export const dsn = {
  publicKey: '0123456789abcdef0123456789abcdef',
  projectId: '4500000000000001',
};

export default function buildTestPages(): void {
  const vite = fileURLToPath(new URL('../../../node_modules/vite/bin/vite.js', import.meta.url));
  execFileSync(process.execPath, [vite, 'build', '--logLevel', 'warn'], {
    cwd: webDir,
    stdio: 'inherit',
    env: {
      ...process.env,
      // Vitest runs with NODE_ENV=test, which would give the pages React's
      // development build (StrictMode's second effect pass, dev-only
      // warnings); the program embeds the production build.
      NODE_ENV: 'production',
      ZUVOR_WEB_OUT_DIR: testDist,
      ZUVOR_BACKEND_ORIGIN: testOrigins.backend,
      ZUVOR_SENTRY_DSN: `https://${dsn.publicKey}@${new URL(testOrigins.ingest).host}/${dsn.projectId}`,
      ZUVOR_ENVIRONMENT: 'production',
      ZUVOR_WEB_TEST_HARNESS: '1',
    },
  });
  // A warning text only React's development build carries: the tests are
  // meant to see what the program embeds.
  const assets = join(testDist, 'assets');
  const development = readdirSync(assets).filter(
    (name) =>
      name.endsWith('.js') &&
      readFileSync(join(assets, name), 'utf8').includes(
        'Each child in a list should have a unique',
      ),
  );
  if (development.length > 0) {
    throw new Error(`test build: React's development build in ${development.join(', ')}`);
  }
}
