// The content-security policy the program sends with a page, computed from
// a build the way the native asset table does: the 13 directives, with
// script-src extended by the SHA-256 of every script file and of the page's
// one inline script.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

export interface PolicyOrigins {
  ipc: string;
  asset: string;
  web: string;
  signIn: string;
  signInImages: string;
  userContentImages: string;
  crashReport: string;
}

export const programOrigins = (
  origins: Pick<PolicyOrigins, 'web' | 'signIn' | 'signInImages' | 'crashReport'>,
): PolicyOrigins => ({
  ipc: 'http://ipc.localhost',
  asset: 'http://asset.localhost',
  userContentImages: 'https://*.googleusercontent.com',
  ...origins,
});

const sha256 = (data: Buffer | string) =>
  `'sha256-${createHash('sha256').update(data).digest('base64')}'`;

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// The text between the opening and the closing tag of every inline script.
export function inlineScripts(html: string): string[] {
  return [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]!);
}

export function pagePolicy(dist: string, origins: PolicyOrigins): string {
  const scriptHashes = filesUnder(dist)
    .filter((path) => path.endsWith('.js'))
    .sort((a, b) => relative(dist, a).localeCompare(relative(dist, b)))
    .map((path) => sha256(readFileSync(path)));
  const pageHashes = inlineScripts(readFileSync(join(dist, 'index.html'), 'utf8')).map(sha256);
  const o = origins;
  const directives: Array<[string, string]> = [
    ['base-uri', "'self'"],
    ['child-src', "'self' blob:"],
    ['connect-src', `'self' ipc: ${o.ipc} blob: data: ${o.web} ${o.signIn} ${o.crashReport}`],
    ['default-src', "'self'"],
    ['font-src', "'self' data:"],
    ['form-action', "'self'"],
    ['frame-src', "'self'"],
    [
      'img-src',
      `'self' asset: ${o.asset} blob: data: ${o.web} ${o.signInImages} ${o.userContentImages}`,
    ],
    ['media-src', `'self' asset: ${o.asset} blob: data: ${o.web}`],
    ['object-src', "'none'"],
    ['script-src', [`'self' blob: ${o.signIn}`, ...scriptHashes, ...pageHashes].join(' ')],
    ['style-src', "'self' 'unsafe-inline'"],
    ['worker-src', "'self' blob:"],
  ];
  return directives.map(([name, sources]) => `${name} ${sources}`).join('; ');
}
