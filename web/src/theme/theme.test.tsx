import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Logo } from './Logo';
import { ThemeProvider } from './ThemeProvider';
import { useTheme, type ThemeContextValue } from './themeContext';
import { applyThemeChoice, readCachedChoice, resolveTheme, themeCacheKey } from './theme';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function systemPrefersDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
  })) as unknown as typeof window.matchMedia;
}

describe('theme choice', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['auto', true, 'dark'],
    ['auto', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s with a dark system %s resolves to %s', (choice, dark, expected) => {
    systemPrefersDark(dark);
    expect(resolveTheme(choice)).toBe(expected);
  });

  it('caches the raw choice and sets the resolved theme on the root', () => {
    systemPrefersDark(true);
    expect(applyThemeChoice('auto')).toBe('dark');
    expect(localStorage.getItem(themeCacheKey)).toBe('auto');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    applyThemeChoice('light');
    expect(readCachedChoice()).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('reads an absent or unknown cache as auto', () => {
    expect(readCachedChoice()).toBe('auto');
    localStorage.setItem(themeCacheKey, 'sepia');
    expect(readCachedChoice()).toBe('auto');
  });
});

describe('logo', () => {
  const mounted: Array<{ root: Root; container: HTMLElement }> = [];
  afterEach(() => {
    for (const { root, container } of mounted.splice(0)) {
      act(() => root.unmount());
      container.remove();
    }
  });

  function render(element: React.ReactElement): HTMLElement {
    const container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    mounted.push({ root, container });
    act(() => root.render(element));
    return container.firstElementChild as HTMLElement;
  }

  it('makes a wordmark 28 high 69 wide', () => {
    const logo = render(<Logo variant="wordmark" size={28} />);
    expect(logo.style.height).toBe('28px');
    expect(logo.style.width).toBe('69px');
  });

  it('holds both pictures for auto and one for an explicit theme', () => {
    const auto = render(<Logo variant="glyph" />);
    expect(auto.className).toBe('zuvor-logo zuvor-logo--glyph');
    expect(auto.getAttribute('role')).toBe('img');
    expect(auto.getAttribute('aria-label')).toBe('Zuvor');
    const pictures = [...auto.querySelectorAll('picture')];
    expect(pictures.map((p) => p.className)).toEqual([
      'zuvor-logo-pic zuvor-logo-pic--light',
      'zuvor-logo-pic zuvor-logo-pic--dark',
    ]);
    expect(pictures[1]!.querySelector('source')!.getAttribute('srcset')).toBe(
      '/brand/zuvor-glyph-dark.webp',
    );
    expect(pictures[1]!.querySelector('img')!.getAttribute('src')).toBe(
      '/brand/zuvor-glyph-dark.png',
    );

    const dark = render(<Logo theme="dark" alt="" />);
    expect(dark.getAttribute('aria-hidden')).toBe('true');
    expect([...dark.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([
      '/brand/mark-on-dark.svg',
    ]);
  });
});

describe('theme provider', () => {
  beforeEach(() => localStorage.clear());

  it('applies the cached choice on mount and every change after', () => {
    systemPrefersDark(true);
    localStorage.setItem(themeCacheKey, 'light');
    let seen: ThemeContextValue | null = null;
    function Probe() {
      seen = useTheme();
      return null;
    }
    const container = document.createElement('div');
    const root = createRoot(container);
    act(() =>
      root.render(
        <ThemeProvider>
          <Probe />
        </ThemeProvider>,
      ),
    );
    const current = () => seen as unknown as ThemeContextValue;
    expect(current().theme).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');

    act(() => current().setTheme('auto'));
    expect(localStorage.getItem(themeCacheKey)).toBe('auto');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');

    expect(current().preferencesLoaded).toBe(false);
    act(() => current().markPreferencesLoaded());
    expect(current().preferencesLoaded).toBe(true);
    act(() => root.unmount());
  });
});
