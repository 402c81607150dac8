// The theme choice, its cache in local storage and the root attribute that
// selects the palette.

export type ThemeChoice = 'auto' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export const themeCacheKey = 'zuvor-theme-cache';
const darkQuery = '(prefers-color-scheme: dark)';

export function isThemeChoice(value: unknown): value is ThemeChoice {
  return value === 'auto' || value === 'light' || value === 'dark';
}

// "auto" follows the system preference at this moment.
export function resolveTheme(choice: ThemeChoice, win: Window = window): ResolvedTheme {
  if (choice !== 'auto') return choice;
  return win.matchMedia?.(darkQuery).matches ? 'dark' : 'light';
}

// The cached choice; anything absent, unreadable or unknown counts as "auto".
export function readCachedChoice(win: Window = window): ThemeChoice {
  try {
    const value = win.localStorage.getItem(themeCacheKey);
    return isThemeChoice(value) ? value : 'auto';
  } catch {
    return 'auto';
  }
}

// Writes the raw choice to the cache and the resolved theme to the root.
export function applyThemeChoice(choice: ThemeChoice, win: Window = window): ResolvedTheme {
  const resolved = resolveTheme(choice, win);
  try {
    win.localStorage.setItem(themeCacheKey, choice);
  } catch {
    // Storage can be unavailable; the attribute still follows the choice.
  }
  win.document.documentElement.setAttribute('data-theme', resolved);
  return resolved;
}
