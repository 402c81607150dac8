import { useCallback, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { applyThemeChoice, readCachedChoice, type ThemeChoice } from './theme';
import { ThemeContext, type ThemeContextValue } from './themeContext';

// Keeps the root attribute and the cache in step with the current choice.
export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeChoice>(() => readCachedChoice());
  const [preferencesLoaded, setPreferencesLoaded] = useState(false);

  // Applied on mount and on every change, before the browser paints.
  useLayoutEffect(() => {
    applyThemeChoice(theme);
  }, [theme]);

  const setTheme = useCallback((choice: ThemeChoice) => setThemeState(choice), []);
  const markPreferencesLoaded = useCallback(() => setPreferencesLoaded(true), []);

  const value = useMemo<ThemeContextValue>(
    () => ({ theme, setTheme, preferencesLoaded, markPreferencesLoaded }),
    [theme, setTheme, preferencesLoaded, markPreferencesLoaded],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
