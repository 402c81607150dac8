// Constants fixed when the pages are built (see tooling/constants.ts).
import { testBackendOrigin, testSignIn, type InjectedOrigins } from './testOrigins';

interface BuildConstants {
  backendOrigin: string;
  signInPublishableKey: string;
  crashReportDsn: string;
  release: string;
  environment: string;
}

interface PageEnv extends BuildConstants {
  // Where the sign-in service's client library sends its requests instead
  // of the host its key names: a test build's stand-in; empty otherwise.
  signInProxyUrl: string;
}

declare const __ZUVOR_BUILD__: BuildConstants;
// True only in the pages of a test build; release pages drop the branch
// that reads the shell's test origins.
declare const __ZUVOR_TEST_BUILD__: boolean;

function buildEnv(): PageEnv {
  if (!__ZUVOR_TEST_BUILD__) return { ...__ZUVOR_BUILD__, signInProxyUrl: '' };
  const injected = (globalThis as { __zuvorTestOrigins?: InjectedOrigins }).__zuvorTestOrigins;
  const signIn = testSignIn(injected);
  return {
    ...__ZUVOR_BUILD__,
    backendOrigin: testBackendOrigin(__ZUVOR_BUILD__.backendOrigin, injected),
    signInPublishableKey: signIn?.publishableKey ?? __ZUVOR_BUILD__.signInPublishableKey,
    signInProxyUrl: signIn?.proxyUrl ?? '',
  };
}

export const env: PageEnv = buildEnv();

// What only a test build's pages do (measurements the benchmarks read).
export const isTestBuild: boolean = __ZUVOR_TEST_BUILD__;
