// How the debugger writes times, durations and the rows it filters.
import type { DumpedEntry } from '../api/cacheRegistry';

export function formatDuration(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '-';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export function ttlLabel(
  entry: Pick<DumpedEntry, 'ttlMs' | 'expiresAt' | 'remainingTtlMs'>,
): string {
  if (entry.ttlMs === null && entry.expiresAt === null) return 'none';
  if (entry.remainingTtlMs === null) return '-';
  return `${formatDuration(entry.remainingTtlMs)} left`;
}

export function clockTime(ts: number | null | undefined): string {
  if (typeof ts !== 'number' || !Number.isFinite(ts)) return 'unknown';
  return new Date(ts).toLocaleTimeString();
}

export function rowMatches(entry: DumpedEntry, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  if (!wanted) return true;
  const text = [entry.name, entry.key, entry.layer, entry.status, entry.note, ...entry.tags]
    .join(' ')
    .toLowerCase();
  return text.includes(wanted);
}

const statusColours: Record<string, string> = {
  hit: '#58d68d',
  stored: '#58d68d',
  inflight: '#f5c542',
  expired: '#ff9f43',
  invalidated: '#ff9f43',
  uncached: '#74b9ff',
};

export function statusColour(status: string): string {
  return statusColours[status] ?? '#aaa';
}

// A value as the detail pane shows it.
export function previewText(value: unknown): string {
  if (value === undefined) return '-';
  if (typeof value === 'string') return value;
  return JSON.stringify(value, null, 2) ?? '-';
}
