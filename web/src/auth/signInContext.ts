import { createContext, useContext } from 'react';
import type { SignInClient } from './signInClient';

export interface SignInState {
  // The client once it exists; `loaded` once the service has started.
  client: SignInClient | null;
  loaded: boolean;
}

export const SignInContext = createContext<SignInState>({ client: null, loaded: false });

export const useSignIn = (): SignInState => useContext(SignInContext);
