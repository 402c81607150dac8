import { createContext, useContext } from 'react';
import type { ThemeChoice } from './theme';

export interface ThemeContextValue {
  theme: ThemeChoice;
  setTheme: (choice: ThemeChoice) => void;
  // Whether the user's stored preferences have been loaded.
  preferencesLoaded: boolean;
  markPreferencesLoaded: () => void;
}

export const ThemeContext = createContext<ThemeContextValue | null>(null);

// The current choice; outside a provider the choice is "auto" and fixed.
export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext) ?? fixedAuto;
}

const fixedAuto: ThemeContextValue = {
  theme: 'auto',
  setTheme: () => {},
  preferencesLoaded: false,
  markPreferencesLoaded: () => {},
};
