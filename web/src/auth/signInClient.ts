// The hosted sign-in service as the page uses it: sign-in and sign-up
// attempts, the session and its token, sign-out. The product drives the
// service's own client library through this (`clerkClient.ts`); tests hand
// the page a client of their own.

export interface FirstFactor {
  strategy: string;
  emailAddressId?: string;
}

export interface SignInAttempt {
  status: string | null;
  createdSessionId: string | null;
  supportedFirstFactors: FirstFactor[] | null;
  prepareFirstFactor(params: { strategy: 'email_code'; emailAddressId: string }): Promise<unknown>;
  attemptFirstFactor(params: { strategy: 'email_code'; code: string }): Promise<SignInAttempt>;
}

export interface SignUpAttempt {
  status: string | null;
  createdSessionId: string | null;
  prepareEmailAddressVerification(params: { strategy: 'email_code' }): Promise<unknown>;
  attemptEmailAddressVerification(params: { code: string }): Promise<SignUpAttempt>;
}

export type SignInParams =
  { identifier: string; password?: string } | { strategy: 'ticket'; ticket: string };

export interface SignInClient {
  readonly loaded: boolean;
  load(): Promise<void>;
  // Fetches the service's start-up resources again after a failed load.
  reloadInitialResources(): Promise<void>;
  hasSignInResource(): boolean;
  hasSession(): boolean;
  canSetActive(): boolean;
  createSignIn(params: SignInParams): Promise<SignInAttempt>;
  createSignUp(params: { emailAddress: string }): Promise<SignUpAttempt>;
  setActive(sessionId: string): Promise<void>;
  getSessionToken(): Promise<string | null>;
  signOut(): Promise<void>;
}

// A test's client, installed before the page's scripts; honoured only
// outside the program, like the tests' native mock.
export type SignInClientFactory = () => SignInClient;
declare global {
  interface Window {
    __zuvorSignInClient?: SignInClientFactory;
  }
}

// The service's error entries, as its client library throws them.
interface ServiceErrorEntry {
  code?: string;
  message?: string;
  longMessage?: string;
}

export function serviceErrors(error: unknown): ServiceErrorEntry[] | null {
  const list = (error as { errors?: unknown } | null)?.errors;
  return Array.isArray(list) ? (list as ServiceErrorEntry[]) : null;
}

// The text a sign-in failure shows.
export function signInErrorText(error: unknown): string {
  const list = serviceErrors(error);
  if (list) {
    const first = list[0];
    return first?.longMessage || first?.message || 'Sign-in failed';
  }
  if (error instanceof Error) return error.message;
  return String(error);
}

export function hasErrorCode(error: unknown, code: string): boolean {
  return serviceErrors(error)?.some((entry) => entry.code === code) ?? false;
}

// The service says the session it had is gone.
export function isSessionError(error: unknown): boolean {
  return (
    serviceErrors(error)?.some(
      (entry) => entry.code === 'session_not_active' || /signed out/.test(entry.message ?? ''),
    ) ?? false
  );
}

// A failed load that a later reload may mend.
export function isNetworkLoadError(error: unknown): boolean {
  const e = (error ?? {}) as { code?: unknown; message?: unknown; status?: unknown };
  if (e.code === 'network_error') return true;
  if (typeof e.message === 'string' && e.message.startsWith('ClerkJS: Network error at "')) {
    return true;
  }
  return typeof e.status === 'number' && e.status >= 500;
}
