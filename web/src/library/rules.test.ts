import { describe, expect, it } from 'vitest';
import { Bookkeeping, keepTokens } from './bookkeeping';
import { ownPreview } from './previews';
import type { ShareRecord } from '../records/schemas';
import {
  blocksOf,
  bucketOf,
  displayTitle,
  durationLabel,
  groupRows,
  inRange,
  isGenericTitle,
  liveSlugOf,
  parseMentions,
  relativeAge,
  slugOf,
  topicColors,
  topicHue,
} from './rules';

// Thursday 17 December 2026, 15:00 local time.
const now = new Date(2026, 11, 17, 15, 0, 0);
const at = (days: number, hour = 10) => new Date(2026, 11, 17 - days, hour, 0, 0).toISOString();

describe('date buckets and ranges', () => {
  it.each([
    [at(0), 'today'],
    [at(1), 'yesterday'],
    [at(2), 'week'], // Tuesday of the same week
    [at(3), 'week'], // Monday
    [at(4), 'month'], // Sunday before
    [at(16), 'month'], // the 1st
    [at(17), 'older'], // 30 November
  ])('%s is %s', (instant, bucket) => expect(bucketOf(instant, now)).toBe(bucket));

  it('counts yesterday into the week even on a Monday', () => {
    const monday = new Date(2026, 11, 14, 9, 0, 0);
    const sunday = new Date(2026, 11, 13, 20, 0, 0).toISOString();
    expect(bucketOf(sunday, monday)).toBe('yesterday');
    expect(inRange(sunday, 'week', monday)).toBe(true);
    expect(inRange(sunday, 'today', monday)).toBe(false);
  });

  it('stays flat under eight entries, groups eight over several days, and flattens for a search', () => {
    const seven = [0, 0, 1, 1, 2, 2, 4].map((d) => at(d));
    expect(groupRows(seven, (d) => d, { searching: false, now })).toHaveLength(7);
    const eight = [...seven, at(20)];
    const rows = groupRows(eight, (d) => d, { searching: false, now });
    expect(rows.filter((r) => 'header' in r).map((r) => (r as { header: string }).header)).toEqual([
      'today',
      'yesterday',
      'week',
      'month',
      'older',
    ]);
    expect(groupRows(eight, (d) => d, { searching: true, now })).toHaveLength(8);
    const oneDay = Array.from({ length: 9 }, () => at(0));
    expect(groupRows(oneDay, (d) => d, { searching: false, now })).toHaveLength(9);
  });

  // Rows of whole columns: a row never spans a section header, and only a
  // section's last row is short (a short row elsewhere would leave a gap in
  // the grid).
  it.each([
    ['flat, exact blocks', [1, 2, 3, 4, 5, 6], 3, ['1,2,3', '4,5,6']],
    ['flat, short last block', [1, 2, 3, 4, 5, 6, 7], 3, ['1,2,3', '4,5,6', '7']],
    [
      'a header closes the block',
      ['today', 1, 2, 'older', 3, 4, 5, 6],
      3,
      ['#today', '1,2', '#older', '3,4,5', '6'],
    ],
    ['one a block', [1, 2], 0, ['1', '2']],
  ] as const)('blocks: %s', (_, entries, perBlock, expected) => {
    const rows = entries.map((e) =>
      typeof e === 'string' ? { header: e as 'today' | 'older' } : { entry: e },
    );
    const blocks = blocksOf(rows, perBlock);
    expect(blocks.map((b) => ('header' in b ? `#${b.header}` : b.entries.join(',')))).toEqual(
      expected,
    );
    const keys = blocks.flatMap((b) => ('block' in b ? [b.block] : []));
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe('names', () => {
  it.each([
    ['', true],
    ['zuvor-2026-12-17 10.00', true],
    ['Window screenshot - Firefox', true],
    ['Recording 12s', true],
    ['Recording 1:05 (audio)', true],
    ['New recording 1:02:03', true],
    ['Region 640×480', true],
    ['IMG_2041', true],
    ['untitled capture', true],
    ['Quarterly chart', false],
    ['Recording of the standup', false],
  ])('"%s" generic: %s', (title, generic) => expect(isGenericTitle(title)).toBe(generic));

  it('names a generic capture by its kind and time', () => {
    const title = displayTitle({
      title: 'Recording 12s',
      contentType: 'video/mp4',
      createdAt: at(0),
    });
    expect(title.startsWith('Screen recording · ')).toBe(true);
    expect(displayTitle({ title: null, contentType: 'audio/wav', createdAt: 'nonsense' })).toBe(
      'Voice zuvo',
    );
  });

  it.each([
    [0, ''],
    [12_400, '12s'],
    [65_000, '1:05'],
  ])('duration %d ms reads "%s"', (ms, text) => expect(durationLabel(ms)).toBe(text));

  it.each([
    [30, '30s'],
    [120, '2m'],
    [7200, '2h'],
    [86_400 * 3, '3d'],
    [86_400 * 65, '2mo'],
    [86_400 * 400, '1y'],
  ])('%d s ago reads %s', (s, text) =>
    expect(relativeAge(now.getTime() - s * 1000, now.getTime())).toBe(text),
  );
});

describe('speaker mentions', () => {
  it.each([
    ['@Ann hello', 'hello', ['Ann']],
    ['@Ann', '@Ann', ['Ann']],
    ['hello @"Ann Lee" and @ann.b @ANN.B', 'hello and', ['Ann Lee', 'ann.b']],
    ['mail a@b.c', 'mail a@b.c', []],
  ])('%s searches "%s" with %j', (text, query, speakers) =>
    expect(parseMentions(text)).toEqual({ query, speakers }),
  );
});

describe('topics', () => {
  it('colours a name the same whatever its case and blanks', () => {
    expect(topicHue(' Design ')).toBe(topicHue('design'));
    expect(topicHue('design') % 10).toBe(0);
    expect(topicColors('design').background).toMatch(/^hsla\(\d+, 50%, 42%, 0\.28\)$/);
  });

  it.each([
    ['Café Réunion', 'cafe_reunion'],
    ['  --Hello, World!--  ', 'hello_world'],
    ['a'.repeat(40), 'a'.repeat(32)],
    ['abcdefghij_abcdefghij_abcdefghij_x', 'abcdefghij_abcdefghij_abcdefghij'],
    ['abcdefghij_abcdefghij_abcdefghijkl', 'abcdefghij_abcdefghij'],
  ])('slug of "%s" is "%s"', (name, slug) => expect(slugOf(name)).toBe(slug));

  it('keeps a word boundary just typed', () => {
    expect(liveSlugOf('hello ')).toBe('hello_');
    expect(liveSlugOf('  hello  world')).toBe('hello_world');
  });
});

const share = (fields: Partial<ShareRecord>): ShareRecord =>
  ({
    id: 's1',
    viewerUrl: 'http://127.0.0.1:9/v/s1',
    ownerToken: 'ot',
    contentType: 'image/png',
    hasThumbnail: false,
    thumbnailSizeClass: null,
    fileStatus: 'ok',
    createdAt: at(0),
    deletedAt: null,
    archivedAt: null,
    ...fields,
  }) as ShareRecord;

describe('preview addresses', () => {
  it('gives a video without a thumbnail no entry, and one once the thumbnail is there', () => {
    expect(ownPreview(share({ contentType: 'video/mp4' }))).toBeNull();
    expect(ownPreview(share({ contentType: 'video/mp4', hasThumbnail: true }))).toEqual({
      cacheKey: 'owner:s1:thumb:none:none',
      url: 'http://127.0.0.1:9/v/s1/thumb?ot=ot',
    });
  });
  it('reads an image without a thumbnail from its content, and never off its link', () => {
    expect(ownPreview(share({ contentVersion: 3 }))?.url).toBe(
      'http://127.0.0.1:9/v/s1/content?ot=ot&v=3',
    );
    expect(ownPreview(share({ viewerUrl: 'javascript:alert(1)' }))).toBeNull();
    expect(ownPreview(share({ fileStatus: 'missing' }))).toBeNull();
  });
});

describe('local changes against list answers', () => {
  it('keeps a Zuvo moved to Trash out of an older answer until the backend reports it deleted', () => {
    const book = new Bookkeeping();
    const item = share({});
    book.markDeleted(item);
    book.held.delete(item.id);
    expect(book.hides(item, 'mine')).toBe(true);
    book.settle([item]);
    expect(book.hides(item, 'mine')).toBe(true);
    const trashed = { ...item, deletedAt: at(0) };
    book.settle([trashed]);
    expect(book.deleted.has(item.id)).toBe(false);
    expect(book.hides(trashed, 'trash')).toBe(false);
  });

  it('keeps a good owner token and takes one that is about to run out', () => {
    const token = (exp_s: number) => `h.${btoa(JSON.stringify({ exp: exp_s }))}.s`;
    const expiry = (t: string) => JSON.parse(atob(t.split('.')[1]!)).exp * 1000;
    const t0 = 1_000_000_000_000;
    const old = [share({ ownerToken: token(t0 / 1000 + 3600) })];
    const fresh = [share({ ownerToken: token(t0 / 1000 + 7200) })];
    expect(keepTokens(old, fresh, expiry, t0)).toBe(old);
    const late = [share({ ownerToken: token(t0 / 1000 + 30) })];
    expect(keepTokens(late, fresh, expiry, t0)[0]!.ownerToken).toBe(fresh[0]!.ownerToken);
  });
});
