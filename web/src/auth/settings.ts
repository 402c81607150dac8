// Addresses of the sign-in flows. The backend pages live on the build's
// backend origin; the hosted sign-in page and the legal pages on the
// maker's own hosts.
import { env } from '../env';

export const webOrigin = 'https://zuvor.app';
export const hostedSignInUrl = 'https://accounts.zuvor.app/sign-in';
export const makerUrl = 'https://tarvelin.com';

const backend = () => env.backendOrigin.replace(/\/+$/, '');

// The backend clears any old service session first, then sends the browser
// to the hosted sign-in page, which comes back to the backend's callback
// page; that page hands the ticket to the program by a deep link.
export function browserSignInUrl(): string {
  const signIn = new URL(hostedSignInUrl);
  signIn.searchParams.set('redirect_url', `${backend()}/api/auth/callback`);
  const clear = new URL(`${backend()}/api/auth/clear-clerk-session`);
  clear.searchParams.set('redirect_url', signIn.toString());
  return clear.toString();
}
