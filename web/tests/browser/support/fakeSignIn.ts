// The fake sign-in client as an init script for `rig.open`.
import { readFileSync } from 'node:fs';

export interface FakeSignInConfig {
  accounts?: Array<{ email: string; password?: string; code?: string; sessionToken: string }>;
  signUps?: Array<{ email: string; code: string; sessionToken: string }>;
  tickets?: Record<
    string,
    { sessionToken: string } | { error: { code: string; message: string; longMessage?: string } }
  >;
  neverLoads?: boolean;
  sessionExpired?: boolean;
}

const source = readFileSync(new URL('./fake-sign-in-client.js', import.meta.url), 'utf8');

export function fakeSignInScript(config: FakeSignInConfig): string {
  // The file's comment lines go; what is left is one arrow function.
  const body = source
    .replace(/^\/\/.*$/gm, '')
    .trim()
    .replace(/;\s*$/, '');
  return `(${body})(${JSON.stringify(config)});`;
}
