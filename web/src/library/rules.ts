// How the library names, dates, groups and colours what it lists. The
// cards, the filters and (later) the detail view and the graph read the
// same rules, so a Zuvo is called the same thing everywhere.
import type { ShareRecord } from '../records/schemas';

export type Kind = 'images' | 'videos' | 'audio' | 'documents';
export type KindFilter = Kind | 'all';

export function kindOf(contentType: string | null | undefined): Kind {
  const type = String(contentType ?? '').toLowerCase();
  if (type.startsWith('video/')) return 'videos';
  if (type.startsWith('audio/')) return 'audio';
  if (type.startsWith('image/')) return 'images';
  return 'documents';
}

export function kindLabel(contentType: string | null | undefined): string {
  const kind = kindOf(contentType);
  if (kind === 'videos') return 'Screen recording';
  if (kind === 'audio') return 'Voice zuvo';
  if (kind === 'documents') return 'Document';
  return 'Screenshot';
}

export interface KindInfo {
  kind: KindFilter;
  label: string;
  icon: 'content-all' | 'content-image' | 'content-video' | 'content-audio' | 'content-doc';
  color: string;
  emptyTitle: string;
  emptyLine: string;
}

export const kinds: readonly KindInfo[] = [
  {
    kind: 'all',
    label: 'All',
    icon: 'content-all',
    color: '#b9b9c0',
    emptyTitle: 'No zuvos yet',
    emptyLine: 'Capture a screenshot, screen recording, or voice zuvo to get started.',
  },
  {
    kind: 'images',
    label: 'Images',
    icon: 'content-image',
    color: '#3BAE7A',
    emptyTitle: 'No images yet',
    emptyLine: 'Capture or upload an image to get started.',
  },
  {
    kind: 'videos',
    label: 'Videos',
    icon: 'content-video',
    color: '#E85D4A',
    emptyTitle: 'No videos yet',
    emptyLine: 'Record or upload a video to get started.',
  },
  {
    kind: 'audio',
    label: 'Audio',
    icon: 'content-audio',
    color: '#7A5AF8',
    emptyTitle: 'No audio yet',
    emptyLine: 'Record or upload audio to get started.',
  },
  {
    kind: 'documents',
    label: 'Documents',
    icon: 'content-doc',
    color: '#E8A93A',
    emptyTitle: 'No documents yet',
    emptyLine: 'Upload a PDF or Markdown file to get started.',
  },
];

export const kindInfo = (kind: KindFilter): KindInfo => kinds.find((k) => k.kind === kind)!;

const datePart = String.raw`\d{4}-\d{2}-\d{2}`;
const genericStarts = [
  new RegExp(`^zuvor-${datePart}`, 'i'),
  new RegExp(`^camera-${datePart}T`, 'i'),
  new RegExp(`^camera-photo-${datePart}T`, 'i'),
  /^(window |region )?screenshot - /i,
];
const genericWholes = [
  /^recording (\d+s?|\d+:\d{2})( \(audio\))?$/i,
  /^new recording (\d+s?|\d+:\d{2}|\d+:\d{2}:\d{2})$/i,
  /^audio (\d+s|\d+:\d{2})$/i,
  /^region \d+[x×]\d+$/i,
  /^(image|screenshot|untitled|untitled capture|clipboard|photo)$/i,
  /^(img|dsc)_?\d+$/i,
];

// Names a capture gets by itself, which say nothing about it.
export function isGenericTitle(title: string | null | undefined): boolean {
  const text = (title ?? '').trim();
  if (text === '') return true;
  return genericStarts.some((r) => r.test(text)) || genericWholes.some((r) => r.test(text));
}

export function displayTitle(
  item: Pick<ShareRecord, 'title' | 'contentType' | 'createdAt'>,
): string {
  if (!isGenericTitle(item.title)) return (item.title ?? '').trim();
  const label = kindLabel(item.contentType);
  const created = new Date(item.createdAt);
  if (Number.isNaN(created.getTime())) return label;
  const when = created.toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  return `${label} · ${when}`;
}

export function durationLabel(ms: number | null | undefined): string {
  if (!ms || !(ms > 0)) return '';
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// Shown with " ago" behind it.
export function relativeAge(instant: string | number | Date, now: number = Date.now()): string {
  const at = new Date(instant).getTime();
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86_400) return `${Math.floor(s / 3600)}h`;
  const days = Math.floor(s / 86_400);
  if (days < 30) return `${days}d`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo`;
  return `${Math.floor(months / 12)}y`;
}

export type Bucket = 'today' | 'yesterday' | 'week' | 'month' | 'older';
export const buckets: readonly Bucket[] = ['today', 'yesterday', 'week', 'month', 'older'];
export const bucketLabels: Record<Bucket, string> = {
  today: 'Today',
  yesterday: 'Yesterday',
  week: 'This Week',
  month: 'This Month',
  older: 'Earlier',
};

// Local midnights of the calendar around `now`.
function edges(now: Date) {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  const sinceMonday = (now.getDay() + 6) % 7;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - sinceMonday).getTime();
  const month = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  return { today, yesterday, monday, month };
}

export function bucketOf(instant: string | number, now: Date = new Date()): Bucket {
  const at = new Date(instant).getTime();
  const e = edges(now);
  if (at >= e.today) return 'today';
  if (at >= e.yesterday) return 'yesterday';
  if (at >= e.monday) return 'week';
  if (at >= e.month) return 'month';
  return 'older';
}

export type TimeRange = 'all' | 'today' | 'week' | 'month' | 'older';
export const timeRanges: ReadonlyArray<{ range: TimeRange; label: string }> = [
  { range: 'all', label: 'Any Time' },
  { range: 'today', label: 'Today' },
  { range: 'week', label: 'This Week' },
  { range: 'month', label: 'This Month' },
  { range: 'older', label: 'Older' },
];

export function inRange(
  instant: string | number,
  range: TimeRange,
  now: Date = new Date(),
): boolean {
  if (range === 'all') return true;
  const at = new Date(instant).getTime();
  if (Number.isNaN(at)) return false;
  const e = edges(now);
  if (range === 'today') return at >= e.today;
  if (range === 'week') return at >= Math.min(e.monday, e.yesterday);
  if (range === 'month') return at >= e.month;
  return at < e.month;
}

// The entries of a list, grouped under date headers when there are enough
// of them over at least two days (and no search narrows them); flat
// otherwise. Pending entries count as today and lead it.
export const kGroupAtLeast = 8;
export type Row<T> = { header: Bucket } | { entry: T };

export function groupRows<T>(
  entries: readonly T[],
  dateOf: (entry: T) => string | number | null,
  options: { searching: boolean; now?: Date },
): Row<T>[] {
  const now = options.now ?? new Date();
  const flat = entries.map((entry) => ({ entry }));
  if (entries.length < kGroupAtLeast || options.searching) return flat;
  const byBucket = new Map<Bucket, T[]>();
  for (const entry of entries) {
    const date = dateOf(entry);
    const bucket = date === null ? 'today' : bucketOf(date, now);
    byBucket.set(bucket, [...(byBucket.get(bucket) ?? []), entry]);
  }
  if (byBucket.size < 2) return flat;
  const rows: Row<T>[] = [];
  for (const bucket of buckets) {
    const list = byBucket.get(bucket);
    if (!list) continue;
    rows.push({ header: bucket });
    for (const entry of list) rows.push({ entry });
  }
  return rows;
}

// Speaker mentions in a search text: "@Ann" or "@\"Ann Lee\"", at the start
// or after a blank. The query is what remains, or the whole text when
// nothing does.
const mentionPattern = /(^|\s)@(?:"([^"]+)"|([\p{L}\p{N}_][\p{L}\p{N}_.'-]*))/gu;

export function parseMentions(text: string): { query: string; speakers: string[] } {
  const speakers: string[] = [];
  const seen = new Set<string>();
  const rest = text
    .replace(mentionPattern, (_all, lead: string, quoted?: string, word?: string) => {
      const name = (quoted ?? word ?? '').trim();
      if (name && !seen.has(name.toLowerCase())) {
        seen.add(name.toLowerCase());
        speakers.push(name);
      }
      return `${lead} `;
    })
    .replace(/\s+/g, ' ')
    .trim();
  return { query: rest === '' ? text.trim() : rest, speakers };
}

// A topic's colour, from its name: the same name is the same hue on every
// card, chip and graph node.
export function topicHue(name: string): number {
  let h = 0;
  for (const ch of name.trim().toLowerCase()) {
    h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  }
  return (Math.abs(h) % 36) * 10;
}

export interface TopicColors {
  background: string;
  text: string;
  border: string;
  activeBackground: string;
  activeBorder: string;
}

export function topicColors(name: string): TopicColors {
  const hue = topicHue(name);
  return {
    background: `hsla(${hue}, 50%, 42%, 0.28)`,
    text: 'var(--text)',
    border: `hsla(${hue}, 55%, 58%, 0.28)`,
    activeBackground: `hsla(${hue}, 60%, 46%, 0.42)`,
    activeBorder: `hsl(${hue}, 75%, 65%)`,
  };
}

const kSlugMax = 32;

function limitSlug(slug: string): string {
  if (slug.length <= kSlugMax) return slug;
  const cut = slug.slice(0, kSlugMax);
  if (slug[kSlugMax] === '_') return cut.replace(/^_+|_+$/g, '');
  const last = cut.lastIndexOf('_');
  const kept = last > 0 ? cut.slice(0, last) : cut;
  return kept.replace(/^_+|_+$/g, '');
}

const stripMarks = (text: string) => text.normalize('NFD').replace(/\p{M}+/gu, '');

// The normalised form of a topic name.
export function slugOf(name: string): string {
  const base = stripMarks(name).toLowerCase().trim();
  if (base === '') return '';
  return limitSlug(base.replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, ''));
}

// The same while the name is typed: a word boundary just typed survives.
export function liveSlugOf(name: string): string {
  const base = stripMarks(name)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+/, '');
  const trailing = /_+$/.test(base);
  const limited = base.length <= kSlugMax ? base.replace(/_+$/, '') : limitSlug(base);
  return trailing && limited.length < kSlugMax ? `${limited}_` : limited;
}

// The owner token's expiry, in epoch milliseconds (null when it has none).
export function tokenExpiry_ms(token: string | null | undefined): number | null {
  const part = String(token ?? '').split('.')[1];
  if (!part) return null;
  try {
    const json = atob(part.replace(/-/g, '+').replace(/_/g, '/'));
    const exp = Number((JSON.parse(json) as { exp?: unknown }).exp);
    return Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

// The grid's rows: its date headers and its cards in rows of whole columns
// (a header ends a row early). The page draws only the rows near the
// screen (Windowed.tsx), each a small grid of its own.
export type Block<T> = { header: Bucket } | { block: number; entries: T[] };

export function blocksOf<T>(rows: readonly Row<T>[], perBlock: number): Block<T>[] {
  const size = Math.max(1, Math.floor(perBlock));
  const blocks: Block<T>[] = [];
  let open: T[] | null = null;
  for (const row of rows) {
    if ('header' in row) {
      blocks.push(row);
      open = null;
      continue;
    }
    if (!open || open.length >= size) {
      open = [];
      blocks.push({ block: blocks.length, entries: open });
    }
    open.push(row.entry);
  }
  return blocks;
}
