import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    // Test files run side by side, one worker per core this process may use
    // (`taskset` narrows it): each browser test file starts its own
    // Chromium and servers on ports of their own, and writes screenshots of
    // its own names.
    fileParallelism: true,
    maxWorkers: availableParallelism(),
    projects: [
      {
        // The build constants of a build without deployment settings: no
        // crash reports leave a unit test.
        define: {
          __ZUVOR_BUILD__: JSON.stringify({
            backendOrigin: 'http://127.0.0.1:9',
            signInPublishableKey: '',
            crashReportDsn: '',
            release: 'zuvor@0.0.0-test',
            environment: 'test',
          }),
          __ZUVOR_TEST_BUILD__: 'false',
        },
        test: {
          name: 'unit',
          include: ['src/**/*.test.{ts,tsx}', 'tooling/**/*.test.ts'],
          environment: 'jsdom',
        },
      },
      {
        test: {
          name: 'browser',
          include: ['tests/browser/**/*.test.ts'],
          environment: 'node',
          globalSetup: ['tests/browser/support/build.ts'],
          // The longest tests drive three windows through a whole recording
          // and its upload, which on a loaded machine of two cores takes
          // more than a minute.
          testTimeout: 120_000,
          hookTimeout: 60_000,
          // A poll ends as soon as what it waits for holds; its bound only
          // decides how long a stuck test takes to fail. Playwright's own
          // waits have the same bound: a step of a page on a loaded machine
          // can take several seconds.
          expect: { poll: { timeout: 30_000 } },
        },
      },
    ],
  },
});
