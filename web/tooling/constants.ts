// Build constants of the pages. They are deployment settings, fixed when the
// pages are built, and may be overridden from the environment of the build
// (the same variable names the native build uses where it has one).
// Only these names are read, so no other variable of the build machine can
// end up inside the pages.
import { readFileSync } from 'node:fs';

export interface BuildConstants {
  // Base of every backend request.
  backendOrigin: string;
  // Live publishable key of the hosted sign-in service.
  signInPublishableKey: string;
  // Crash-report DSN, "https://<key>@<host>/<project>"; empty: no reports.
  crashReportDsn: string;
  release: string;
  environment: string;
}

// The program's version is written once, in the top CMakeLists.txt
// (`project(zuvor VERSION x.y.z ...)`); the pages read it from there.
export function readProgramVersion(cmakeText: string): string {
  const match = /^project\(zuvor VERSION (\d+\.\d+\.\d+)\b/m.exec(cmakeText);
  if (!match) throw new Error('version: no "project(zuvor VERSION x.y.z" line in CMakeLists.txt');
  return match[1]!;
}

export const version = readProgramVersion(
  readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'),
);

export function buildConstants(env: NodeJS.ProcessEnv = process.env): BuildConstants {
  return {
    backendOrigin: env.ZUVOR_BACKEND_ORIGIN ?? 'https://zuvor.app',
    signInPublishableKey: env.ZUVOR_SIGN_IN_KEY ?? '',
    crashReportDsn: env.ZUVOR_SENTRY_DSN ?? '',
    release: `zuvor@${version}`,
    environment: env.ZUVOR_ENVIRONMENT ?? 'production',
  };
}

export interface DsnParts {
  scheme: 'https' | 'http';
  publicKey: string;
  // With ":port" when the DSN has one.
  host: string;
  projectId: string;
}

// "https://<key>@<host>/<project>" split into its parts; null when the text
// is empty or not of that form. An http DSN (a local ingest in tests) is
// accepted as the native side accepts it.
export function parseDsn(dsn: string): DsnParts | null {
  const match = /^(https?):\/\/([0-9a-f]+)@([^/@]+)\/(\d+)$/.exec(dsn);
  if (!match) return null;
  return {
    scheme: match[1] as DsnParts['scheme'],
    publicKey: match[2]!,
    host: match[3]!,
    projectId: match[4]!,
  };
}
