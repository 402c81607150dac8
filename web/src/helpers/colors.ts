// The brand's colours and the colour each person's avatar gets.

export const brandColors = { ink: '#000000', paper: '#FFFFFF', accent: '#F03F1C' } as const;

export const contentColors = {
  video: '#E85D4A',
  audio: '#7A5AF8',
  image: '#3BAE7A',
  web: '#2E7DD7',
  doc: '#E8A93A',
} as const;

export const avatarPalette = [
  '#5b8def',
  '#6aaa6a',
  '#b774d4',
  '#3aa6c0',
  '#d6a542',
  '#cc6c8a',
  '#7a9eff',
  '#e8a06b',
] as const;

export const selfAvatarColor = '#5b5bd6';

export type AvatarKind = 'self' | 'zuvor' | 'other';

// The same seed gives the same colour on every page and every run.
export function avatarColor(kind: AvatarKind, seed: string): string {
  if (kind === 'self') return selfAvatarColor;
  if (kind === 'zuvor') return brandColors.accent;
  const text = seed.trim() || 'anonymous';
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return avatarPalette[h % avatarPalette.length]!;
}
