import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    // Each browser test file starts its own Chromium and servers; one file
    // at a time keeps a loaded machine from timing them out.
    fileParallelism: false,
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
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
