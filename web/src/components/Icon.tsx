// The pages' line icons, chosen by name: drawn on a 24-unit grid with
// round-ended 2-unit strokes in the text colour. With a title an icon is an
// image of that name; without one assistive technology skips it.
import type { CSSProperties } from 'react';

// The icon's side when the caller gives none.
const kDefaultSize_px = 20;
// A muted icon recedes beside the text it goes with.
const kMutedOpacity = 0.72;

const paths = {
  share: ['M4 12v7a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-7', 'M16 6l-4-4-4 4', 'M12 2v13'],
  home: ['M3 11l9-7 9 7', 'M5 10v10h5v-6h4v6h5V10'],
  download: ['M12 3v12', 'M7 10l5 5 5-5', 'M4 19h16'],
  notifications: ['M6 8a6 6 0 1 1 12 0c0 7 3 9 3 9H3s3-2 3-9', 'M10.3 21a1.9 1.9 0 0 0 3.4 0'],
  'whats-new': ['M12 3l2.2 5.6L20 9.3l-4.5 3.8 1.4 5.9L12 16l-4.9 3 1.4-5.9L4 9.3l5.8-.7z'],
  'regenerate-ai': [
    'M20 11a8 8 0 0 0-14.6-4.5L4 8',
    'M4 3v5h5',
    'M4 13a8 8 0 0 0 14.6 4.5L20 16',
    'M20 21v-5h-5',
  ],
  archive: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M10 12h4'],
  trash: ['M3 6h18', 'M8 6V4h8v2', 'M6 6l1 14h10l1-14', 'M10 11v5', 'M14 11v5'],
  views: [
    'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z',
    'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
  ],
  comments: ['M21 12a8 8 0 0 1-11.5 7.2L4 21l1.8-5.5A8 8 0 1 1 21 12z'],
  knowledge: ['M4 5a2 2 0 0 1 2-2h14v16H6a2 2 0 0 0-2 2z', 'M4 21V5', 'M9 8h7', 'M9 12h5'],
  transcript: ['M4 6h16', 'M4 10h16', 'M4 14h10', 'M4 18h7'],
  upload: ['M12 21V9', 'M7 14l5-5 5 5', 'M4 5h16'],
  link: [
    'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1',
    'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  ],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  edit: ['M4 20h4L19 9l-4-4L4 16z', 'M14 6l4 4'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  search: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M21 21l-5-5'],
  tag: ['M3 12V3h9l9 9-9 9z', 'M8 8h.01'],
  sort: ['M7 4v16', 'M3 16l4 4 4-4', 'M17 20V4', 'M13 8l4-4 4 4'],
  filter: ['M3 5h18l-7 8v6l-4 2v-8z'],
  settings: [
    'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
    'M19 12a7 7 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7 7 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z',
  ],
  admin: ['M3 8l4.5 4L12 5l4.5 7L21 8l-2 11H5z'],
  new: ['M12 5v14', 'M5 12h14'],
  'content-video': ['M3 6h13v12H3z', 'M16 10l5-3v10l-5-3'],
  'content-audio': [
    'M9 18V5l11-2v13',
    'M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
    'M17 19a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
  ],
  'content-image': [
    'M3 4h18v16H3z',
    'M8.5 10a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z',
    'M21 15l-5-5L5 20',
  ],
  'content-doc': ['M6 2h9l5 5v15H6z', 'M14 2v6h6', 'M9 13h7', 'M9 17h7'],
  'content-all': ['M3 3h8v8H3z', 'M13 3h8v8h-8z', 'M3 13h8v8H3z', 'M13 13h8v8h-8z'],
  camera: ['M3 7h4l2-3h6l2 3h4v13H3z', 'M12 17a4 4 0 1 0 0-8 4 4 0 0 0 0 8z'],
  email: ['M3 5h18v14H3z', 'M3 6l9 7 9-7'],
  monitor: ['M2 4h20v13H2z', 'M8 21h8', 'M12 17v4'],
  'on-off': ['M12 2v10', 'M18.4 6.6a9 9 0 1 1-12.8 0'],
  region: ['M3 8V3h5', 'M16 3h5v5', 'M21 16v5h-5', 'M8 21H3v-5'],
  window: ['M3 4h18v16H3z', 'M3 9h18', 'M6 6.5h.01', 'M9 6.5h.01'],
} as const;

export type IconName = keyof typeof paths | 'crown';
export const iconNames = [...Object.keys(paths), 'crown'] as IconName[];

export interface IconProps {
  name: IconName;
  size?: number;
  variant?: 'default' | 'muted' | 'highlight';
  // The highlight dot's colour; "none" draws no dot.
  highlightColor?: string;
  title?: string;
  style?: CSSProperties;
  className?: string;
}

export function Icon({
  name,
  size = kDefaultSize_px,
  variant = 'default',
  highlightColor = 'var(--accent)',
  title,
  style,
  className,
}: IconProps) {
  const drawn = paths[name === 'crown' ? 'admin' : name];
  const dot = variant === 'highlight' && highlightColor !== 'none';
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      data-icon={name}
      className={className}
      style={{ flex: 'none', opacity: variant === 'muted' ? kMutedOpacity : undefined, ...style }}
      {...(title ? { role: 'img', 'aria-label': title } : { 'aria-hidden': true })}
    >
      {title && <title>{title}</title>}
      {drawn.map((d) => (
        <path key={d} d={d} />
      ))}
      {dot && <circle cx="19.5" cy="4.5" r="3" fill={highlightColor} stroke="none" />}
    </svg>
  );
}
