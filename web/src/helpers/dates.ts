export type DateStyle = 'relative' | 'full' | 'short';

const minute_s = 60;
const hour_s = 60 * minute_s;
const day_s = 24 * hour_s;
// Months and years of the relative form are counted in 30-day months.
const month_days = 30;
const year_months = 12;

export function relativeTime(instant: Date, now: Date = new Date()): string {
  const seconds = Math.floor((now.getTime() - instant.getTime()) / 1000);
  if (seconds < minute_s) return `${seconds}s ago`;
  if (seconds < hour_s) return `${Math.floor(seconds / minute_s)}m ago`;
  if (seconds < day_s) return `${Math.floor(seconds / hour_s)}h ago`;
  const days = Math.floor(seconds / day_s);
  if (days < month_days) return `${days}d ago`;
  const months = Math.floor(days / month_days);
  if (months < year_months) return `${months}mo ago`;
  return `${Math.floor(months / year_months)}y ago`;
}

export function formatDate(
  instant: Date | string | number,
  timeZone: string,
  style: DateStyle,
  now?: Date,
): string {
  const date = instant instanceof Date ? instant : new Date(instant);
  if (style === 'relative') return relativeTime(date, now);
  const options: Intl.DateTimeFormatOptions =
    style === 'full'
      ? { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' }
      : { month: 'short', day: 'numeric', year: 'numeric' };
  return new Intl.DateTimeFormat('en-US', { ...options, timeZone }).format(date);
}

export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}
