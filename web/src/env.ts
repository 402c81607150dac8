// Constants fixed when the pages are built (see tooling/constants.ts).
import { testBackendOrigin, type InjectedOrigins } from './testOrigins';

interface BuildConstants {
  backendOrigin: string;
  signInPublishableKey: string;
  crashReportDsn: string;
  release: string;
  environment: string;
}

declare const __ZUVOR_BUILD__: BuildConstants;
// True only in the pages of a test build; release pages drop the branch
// that reads the shell's test origins.
declare const __ZUVOR_TEST_BUILD__: boolean;

function buildEnv(): BuildConstants {
  if (!__ZUVOR_TEST_BUILD__) return __ZUVOR_BUILD__;
  const injected = (globalThis as { __zuvorTestOrigins?: InjectedOrigins }).__zuvorTestOrigins;
  return {
    ...__ZUVOR_BUILD__,
    backendOrigin: testBackendOrigin(__ZUVOR_BUILD__.backendOrigin, injected),
  };
}

export const env: BuildConstants = buildEnv();
