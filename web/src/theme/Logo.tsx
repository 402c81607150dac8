import type { CSSProperties } from 'react';
import type { ResolvedTheme, ThemeChoice } from './theme';

export type LogoVariant = 'icon' | 'glyph' | 'glyph-mono' | 'wordmark';

// The wordmark images are 1419 by 579 pixels.
const wordmarkAspect = 1419 / 579;
const defaultHeightPx = 28;

export function logoWidth(variant: LogoVariant, heightPx: number): number {
  return variant === 'wordmark' ? Math.round(heightPx * wordmarkAspect) : heightPx;
}

const pictureBase: Record<Exclude<LogoVariant, 'icon'>, string> = {
  glyph: '/brand/zuvor-glyph-',
  'glyph-mono': '/brand/zuvor-glyph-mono-',
  wordmark: '/brand/zuvor-wordmark-',
};

function Picture({
  variant,
  theme,
  auto,
}: {
  variant: LogoVariant;
  theme: ResolvedTheme;
  auto: boolean;
}) {
  const className = auto ? `zuvor-logo-pic zuvor-logo-pic--${theme}` : 'zuvor-logo-pic';
  if (variant === 'icon') {
    const src = theme === 'dark' ? '/brand/mark-on-dark.svg' : '/brand/mark.svg';
    return <img className={className} src={src} alt="" draggable={false} />;
  }
  const base = pictureBase[variant] + theme;
  return (
    <picture className={className}>
      <source srcSet={`${base}.webp`} type="image/webp" />
      <img src={`${base}.png`} alt="" draggable={false} />
    </picture>
  );
}

export interface LogoProps {
  variant?: LogoVariant;
  // Height in pixels.
  size?: number;
  // Accessible name; empty hides the logo from assistive technology.
  alt?: string;
  theme?: ThemeChoice;
  className?: string;
  style?: CSSProperties;
}

// The product mark, following the theme: with "auto" both pictures are there
// and the stylesheet shows the one the root attribute (or the system) picks.
export function Logo({
  variant = 'icon',
  size = defaultHeightPx,
  alt = 'Zuvor',
  theme = 'auto',
  className,
  style,
}: LogoProps) {
  const classes = ['zuvor-logo', `zuvor-logo--${variant}`, className].filter(Boolean).join(' ');
  const a11y = alt ? { role: 'img', 'aria-label': alt } : { 'aria-hidden': true as const };
  return (
    <span
      className={classes}
      style={{ width: logoWidth(variant, size), height: size, ...style }}
      {...a11y}
    >
      {theme === 'auto' ? (
        <>
          <Picture variant={variant} theme="light" auto />
          <Picture variant={variant} theme="dark" auto />
        </>
      ) : (
        <Picture variant={variant} theme={theme} auto={false} />
      )}
    </span>
  );
}
