// The hosted sign-in service's own client library behind `SignInClient`.
// Loaded on demand (it is large); the build without remotely hosted code
// is used, so no script of the service's origin runs in the page.
import type { SignInAttempt, SignInClient, SignUpAttempt } from './signInClient';

// The service's dark theme with the product's colours.
const appearance = {
  variables: {
    colorPrimary: '#F03F1C',
    colorBackground: '#0d0d0d',
    colorForeground: '#eee',
    colorInput: '#0a0a0a',
    colorInputForeground: '#eee',
    borderRadius: '0.5rem',
    fontFamily: 'system-ui, -apple-system, sans-serif',
  },
};

// `proxyUrl`: an origin that takes the service's requests in place of the
// host the key names (a test build's stand-in); empty for the real service.
export async function createClerkClient(
  publishableKey: string,
  proxyUrl = '',
): Promise<SignInClient> {
  const { Clerk } = await import('@clerk/clerk-js/no-rhc');
  const clerk = new Clerk(publishableKey, proxyUrl ? { proxyUrl } : undefined);
  const signInResource = () => {
    const resource = clerk.client?.signIn;
    if (!resource) throw new Error('Sign-in service not ready');
    return resource;
  };
  const signUpResource = () => {
    const resource = clerk.client?.signUp;
    if (!resource) throw new Error('Sign-in service not ready');
    return resource;
  };
  return {
    get loaded() {
      return clerk.loaded;
    },
    // The page is not a standard browser: the service keeps its client in
    // memory instead of cookies.
    load: () => clerk.load({ standardBrowser: false, appearance }),
    reloadInitialResources: () => clerk.__internal_reloadInitialResources(),
    hasSignInResource: () => Boolean(clerk.client?.signIn),
    hasSession: () => Boolean(clerk.session),
    canSetActive: () => typeof clerk.setActive === 'function',
    createSignIn: async (params) =>
      (await signInResource().create(params as never)) as unknown as SignInAttempt,
    createSignUp: async (params) =>
      (await signUpResource().create(params)) as unknown as SignUpAttempt,
    setActive: (sessionId) => clerk.setActive({ session: sessionId }),
    getSessionToken: async () => (await clerk.session?.getToken()) ?? null,
    signOut: () => clerk.signOut(),
  };
}
