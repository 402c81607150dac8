// Constants fixed when the pages are built (see tooling/constants.ts).
interface BuildConstants {
  backendOrigin: string;
  signInPublishableKey: string;
  crashReportDsn: string;
  release: string;
  environment: string;
}

declare const __ZUVOR_BUILD__: BuildConstants;

export const env: BuildConstants = __ZUVOR_BUILD__;
