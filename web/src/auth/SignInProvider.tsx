import type { ReactNode } from 'react';

// The hosted sign-in service's provider, loaded on demand; it comes with
// the sign-in work and passes its children through until then.
export default function SignInProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
