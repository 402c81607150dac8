// The capture menu's icons, drawn as strokes in the current text colour.
import type { CaptureIcon as IconName } from './catalogue';

const paths: Record<IconName, string> = {
  monitor: 'M3 5h18v11H3z M8 20h8 M12 16v4',
  window: 'M3 5h18v14H3z M3 9h18 M6 7h.01 M9 7h.01',
  region: 'M4 8V4h4 M16 4h4v4 M20 16v4h-4 M8 20H4v-4',
  'content-video': 'M3 6h12v12H3z M15 10l6-3v10l-6-3z',
  'content-audio': 'M12 3v12 M8 7v6 M16 7v6 M4 10v2 M20 10v2 M9 21h6',
  camera: 'M4 8h4l2-3h4l2 3h4v11H4z M12 17a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
  copy: 'M8 8h12v12H8z M4 16V4h12',
  upload: 'M12 16V4 M7 9l5-5 5 5 M4 20h16',
};

export function CaptureIcon({ name, size = 18 }: { name: IconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      <path d={paths[name]} />
    </svg>
  );
}
