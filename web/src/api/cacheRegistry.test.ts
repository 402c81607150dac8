import { afterEach, describe, expect, it } from 'vitest';
import {
  cacheRegistry,
  createCacheRegistry,
  normaliseEntry,
  redacted,
  storedExpiry,
  type CacheEntry,
} from './cacheRegistry';

// A JWT as the backend hands them out: header, payload, signature.
const jwt =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyXzEiLCJleHAiOjE5MDAwMDAwMDB9.c2lnbmF0dXJlLXBhcnQ';

const entry = (over: Partial<CacheEntry>): CacheEntry => ({
  name: 'some-cache',
  key: 'item',
  layer: 'memory',
  status: 'hit',
  ...over,
});
const previewOf = (over: Partial<CacheEntry>) => normaliseEntry(entry(over), 1_000).valuePreview;

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('what a dump shows of a value', () => {
  const cases: Array<[string, Partial<CacheEntry>, unknown]> = [
    ['a secret key name hides the whole value', { key: 'refresh-hint', value: 'abc' }, redacted],
    ['so does an API key', { key: 'openai_api-key', value: 'sk-1' }, redacted],
    ['a JWT under an innocent key', { key: 'last-note', value: jwt }, redacted],
    [
      'a bearer token inside a text',
      { value: `header was Bearer ${jwt.slice(0, 20)}xyz` },
      `header was Bearer ${redacted}`,
    ],
    [
      'owner and recipient tokens in a link, the rest of the link kept',
      { value: 'http://127.0.0.1:1/v/s1/content?ot=abc.def&x=1#rt=zzz' },
      `http://127.0.0.1:1/v/s1/content?ot=${redacted}&x=1#rt=${redacted}`,
    ],
    [
      'a secret field inside a value, its siblings shown',
      { value: { accessToken: 'a', user: { id: 'u1', password: 'p' }, count: 2 } },
      { accessToken: redacted, user: { id: 'u1', password: redacted }, count: 2 },
    ],
    ['the preview given wins over the value', { value: 'full', valuePreview: 'short' }, 'short'],
    [
      'lists and objects four levels down are cut',
      { value: { a: { b: { c: { d: { e: 1 }, f: 2 } } } } },
      { a: { b: { c: { d: '[max depth]', f: 2 } } } },
    ],
    ['texts beyond 8000 characters are cut', { value: 'x'.repeat(8001) }, `${'x'.repeat(8000)}...`],
  ];
  it.each(cases)('%s', (_name, over, expected) => {
    expect(previewOf(over)).toEqual(expected);
  });

  it('keeps the first 50 items of a list and the first 80 fields of an object', () => {
    const list = previewOf({ value: Array.from({ length: 60 }, (_, i) => i) }) as number[];
    expect(list).toHaveLength(50);
    const fields = Object.fromEntries(Array.from({ length: 90 }, (_, i) => [`f${i}`, i]));
    expect(Object.keys(previewOf({ value: fields }) as object)).toHaveLength(80);
  });

  it('tells the type, size, age and remaining time of the value', () => {
    const out = normaliseEntry(
      entry({ value: [1, 2], insertedAt: 400, expiresAt: 1_600, ttlMs: 1_200 }),
      1_000,
    );
    expect(out).toMatchObject({
      valueType: 'array',
      valueSize: 5,
      ageMs: 600,
      remainingTtlMs: 600,
      inFlight: false,
      tags: [],
    });
    expect(normaliseEntry(entry({ value: null }), 0)).toMatchObject({
      valueType: 'null',
      ageMs: null,
      remainingTtlMs: null,
    });
  });
});

describe('the expiry a stored value carries', () => {
  const instant_ms = 1_900_000_000_000;
  const cases: Array<[string, string | null, number | null]> = [
    ['seconds', JSON.stringify({ expires_at: instant_ms / 1000 }), instant_ms],
    ['milliseconds', JSON.stringify({ expires_at: instant_ms }), instant_ms],
    ['a date text', JSON.stringify({ until: new Date(instant_ms).toISOString() }), instant_ms],
    ['the first usable field wins', JSON.stringify({ expiresAt: 'soon', expiry: 5 }), 5_000],
    ['a value without one', JSON.stringify({ other: 1 }), null],
    ['a text that is no JSON', 'plain', null],
    ['nothing', null, null],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(storedExpiry(text)).toBe(expected);
  });
});

describe('the registry', () => {
  it('has the sources the page registered when its modules loaded', async () => {
    await import('./index');
    const names = cacheRegistry()
      .dump()
      .entries.map((e) => `${e.name}/${e.key}`);
    expect(names).toEqual(
      expect.arrayContaining(['desktop-api/app-version', 'me-cache/desktop-current-user']),
    );
    expect(window.__ZUVOR_CACHE__?.entries.map((e) => e.name)).toContain('me-cache');
  });

  it('sorts by name and key, and a source that throws is one row among the others', () => {
    const registry = createCacheRegistry(null);
    registry.registerSource('b', () => [
      entry({ name: 'b', key: '2' }),
      entry({ name: 'b', key: '1' }),
    ]);
    registry.registerSource('a-broken', () => {
      throw new Error('no state yet');
    });
    expect(registry.dump().entries.map((e) => [e.name, e.key, e.valuePreview])).toEqual([
      ['a-broken', '__snapshot_error__', 'no state yet'],
      ['b', '1', undefined],
      ['b', '2', undefined],
    ]);
  });

  it('replaces a source of the same id, and an old unregister leaves the new one', () => {
    const registry = createCacheRegistry(null);
    const first = registry.registerSource('s', () => [entry({ key: 'first' })]);
    registry.registerSource('s', () => [entry({ key: 'second' })]);
    first();
    expect(registry.dump().entries.map((e) => e.key)).toEqual(['second']);
  });

  it('keeps the 250 newest events, newest first', () => {
    const registry = createCacheRegistry(null);
    for (let i = 0; i < 260; i++) registry.recordEvent({ type: 'get', name: 'c', key: String(i) });
    const events = registry.dump().events;
    expect(events).toHaveLength(250);
    expect(events[0]?.key).toBe('259');
    expect(events[249]?.key).toBe('10');
  });

  it('shows local and session storage with their write times, redacted', () => {
    localStorage.setItem('zuvor-before', JSON.stringify({ expires_at: 2_000_000_000 }));
    const registry = createCacheRegistry(window);
    registry.watchStorage();
    localStorage.setItem('zuvor-note', jwt);
    sessionStorage.setItem('refresh-state', 'x');
    const rows = Object.fromEntries(registry.dump().entries.map((e) => [`${e.name}:${e.key}`, e]));
    expect(rows['localStorage:zuvor-note']).toMatchObject({
      layer: 'localStorage',
      status: 'stored',
      valuePreview: redacted,
      note: 'write time observed during this app session',
    });
    expect(rows['localStorage:zuvor-note']?.insertedAt).toEqual(expect.any(Number));
    expect(rows['localStorage:zuvor-before']).toMatchObject({
      insertedAt: null,
      expiresAt: 2_000_000_000_000,
      valuePreview: { expires_at: 2_000_000_000 },
      note: 'existing browser storage; original write time is not available',
    });
    expect(rows['sessionStorage:refresh-state']?.valuePreview).toBe(redacted);
    expect(JSON.stringify(registry.dump())).not.toContain(jwt);

    localStorage.removeItem('zuvor-note');
    sessionStorage.clear();
    expect(
      registry
        .dump()
        .events.slice(0, 4)
        .map((e) => [e.type, e.name, e.key, e.detail]),
    ).toEqual([
      ['delete', 'sessionStorage', '*', undefined],
      ['delete', 'localStorage', 'zuvor-note', undefined],
      ['set', 'sessionStorage', 'refresh-state', { bytes: 1 }],
      ['set', 'localStorage', 'zuvor-note', { bytes: jwt.length }],
    ]);
  });
});
