// A test build of the program talks to loopback servers that each test
// starts on a port of its own, so its pages cannot know the backend when
// they are built: the shell hands it to them in `window.__zuvorTestOrigins`
// before any page script runs. Only a loopback http origin is taken; release
// pages never look (see env.ts).
export interface InjectedOrigins {
  backendOrigin?: unknown;
  signInOrigin?: unknown;
  signInPublishableKey?: unknown;
}

const loopbackOrigin = /^http:\/\/127\.0\.0\.1:([0-9]{1,5})$/;

export function isLoopbackOrigin(text: string): boolean {
  const match = loopbackOrigin.exec(text);
  if (!match) return false;
  const port = Number(match[1]);
  return port >= 1 && port <= 65535;
}

// The backend origin of a test build's page: the injected one when it is a
// loopback origin, else the built-in one (itself a loopback port where
// nothing listens).
export function testBackendOrigin(builtIn: string, injected: InjectedOrigins | undefined): string {
  const origin = injected?.backendOrigin;
  return typeof origin === 'string' && isLoopbackOrigin(origin) ? origin : builtIn;
}

// The form the sign-in service's client library accepts for a key.
const publishableKey = /^pk_(live|test)_[A-Za-z0-9+/]+=*$/;

export interface TestSignIn {
  publishableKey: string;
  // The sign-in stand-in; the service's client library sends its requests
  // there instead of to the host its key names.
  proxyUrl: string;
}

// The sign-in service of a test build's page: the stand-in the running
// test started, when the shell names both its loopback origin and its key;
// otherwise none (the page says sign-in is unavailable).
export function testSignIn(injected: InjectedOrigins | undefined): TestSignIn | null {
  const origin = injected?.signInOrigin;
  const key = injected?.signInPublishableKey;
  if (typeof origin !== 'string' || !isLoopbackOrigin(origin)) return null;
  if (typeof key !== 'string' || key.length > 256 || !publishableKey.test(key)) return null;
  return { publishableKey: key, proxyUrl: origin };
}
