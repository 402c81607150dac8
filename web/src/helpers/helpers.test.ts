import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { avatarColor, avatarPalette, brandColors, selfAvatarColor } from './colors';
import { mapWithConcurrency } from './concurrency';
import { allowsNativeContextMenu, suppressNativeContextMenu } from './contextMenu';
import { formatDate, relativeTime } from './dates';
import { imageSizeFromBytes, jpegSize, pngSize, webpSize } from './imageSize';
import { startInputHardening } from './inputHardening';
import { onDemand } from './onDemand';
import { formatFileSize } from './sizes';

const fixture = (name: string) => new Uint8Array(readFileSync(join(__dirname, 'fixtures', name)));

describe('avatar colours', () => {
  it.each([
    ['self', 'anyone', selfAvatarColor],
    ['zuvor', 'anyone', brandColors.accent],
    // h = 97 ("a") → 97 % 8 = 1
    ['other', 'a', avatarPalette[1]],
    // h = 97 * 31 + 98 = 3105 → 3105 % 8 = 1
    ['other', 'ab', avatarPalette[1]],
    // h = 3105 * 31 + 99 = 96354 → 2
    ['other', 'abc', avatarPalette[2]],
  ] as const)('%s %j', (kind, seed, colour) => {
    expect(avatarColor(kind, seed)).toBe(colour);
  });

  it('treats an empty or blank seed as "anonymous" and trims the seed', () => {
    expect(avatarColor('other', '')).toBe(avatarColor('other', 'anonymous'));
    expect(avatarColor('other', '   ')).toBe(avatarColor('other', 'anonymous'));
    expect(avatarColor('other', ' abc ')).toBe(avatarColor('other', 'abc'));
  });

  it('keeps the hash within 32 bits for long seeds', () => {
    // A long seed overflows a plain multiplication; the result must still be
    // one of the palette's colours and the same on every call.
    const seed = 'someone.with.a.very.long.address@example.invalid'.repeat(20);
    expect(avatarPalette).toContain(avatarColor('other', seed));
    let h = 0n;
    for (const c of seed) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(avatarColor('other', seed)).toBe(avatarPalette[Number(h % 8n)]);
  });
});

describe('file sizes', () => {
  it.each([
    [null, '-'],
    [undefined, '-'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5.25 * 1048576, '5.3 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [2.5 * 1073741824, '2.50 GB'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('dates', () => {
  const now = new Date('2025-03-04T12:00:00Z');
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000);
  it.each([
    [0, '0s ago'],
    [59, '59s ago'],
    [61, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [29 * 86400, '29d ago'],
    [45 * 86400, '1mo ago'],
    [359 * 86400, '11mo ago'],
    [360 * 86400, '1y ago'],
    [800 * 86400, '2y ago'],
  ])('%s s old reads %s', (seconds, text) => {
    expect(relativeTime(ago(seconds), now)).toBe(text);
  });

  it('writes full and short dates in the given zone', () => {
    const instant = '2025-03-04T23:30:00Z';
    expect(formatDate(instant, 'UTC', 'short')).toBe('Mar 4, 2025');
    expect(formatDate(instant, 'Asia/Tokyo', 'short')).toBe('Mar 5, 2025');
    expect(formatDate(instant, 'UTC', 'full')).toBe('Mar 4, 2025, 11:30 PM');
    expect(formatDate(instant, 'America/New_York', 'full')).toBe('Mar 4, 2025, 6:30 PM');
    expect(formatDate(ago(61), 'UTC', 'relative', now)).toBe('1m ago');
  });
});

// A little-endian RIFF chunk.
function chunk(type: string, data: number[]): number[] {
  const size = data.length;
  const out = [...type].map((c) => c.charCodeAt(0));
  out.push(size & 255, (size >> 8) & 255, (size >> 16) & 255, size >>> 24);
  out.push(...data);
  if (size % 2) out.push(0);
  return out;
}
function riff(...chunks: number[][]): Uint8Array {
  const body = [...'WEBP'].map((c) => c.charCodeAt(0)).concat(...chunks);
  const n = body.length;
  return new Uint8Array([
    ...[...'RIFF'].map((c) => c.charCodeAt(0)),
    n & 255,
    (n >> 8) & 255,
    (n >> 16) & 255,
    n >>> 24,
    ...body,
  ]);
}
const padding = (n: number) => new Array<number>(n).fill(0);

describe('image size from bytes', () => {
  it.each([
    ['37x21.png', 'image/png'],
    ['37x21-lossy.webp', 'image/webp'],
    ['37x21-lossless.webp', 'image/webp'],
    ['37x21-extended.webp', 'image/webp'],
    ['37x21-baseline.jpg', 'image/jpeg'],
    ['37x21-progressive.jpg', 'image/jpg'],
  ])('%s as %s', (name, type) => {
    const bytes = fixture(name);
    expect(imageSizeFromBytes(bytes, type)).toEqual({ width: 37, height: 21 });
    // Without a usable type every parser is tried in turn.
    expect(imageSizeFromBytes(bytes, 'application/octet-stream')).toEqual({
      width: 37,
      height: 21,
    });
    // The type's parameters and letter case do not matter.
    expect(imageSizeFromBytes(bytes, `${type.toUpperCase()}; charset=x`)).toEqual({
      width: 37,
      height: 21,
    });
  });

  it.each([
    '37x21.png',
    '37x21-lossy.webp',
    '37x21-lossless.webp',
    '37x21-extended.webp',
    '37x21-baseline.jpg',
  ])('%s cut short before its size gives null at every length', (name) => {
    const bytes = fixture(name);
    const parse = name.endsWith('.png') ? pngSize : name.endsWith('.jpg') ? jpegSize : webpSize;
    // The size sits in the first chunk or segment that carries it; every
    // shorter prefix must read as unknown, never as a garbage size.
    let first = -1;
    for (let n = 0; n <= bytes.length; n++) {
      const size = parse(bytes.subarray(0, n));
      if (size) {
        expect(size).toEqual({ width: 37, height: 21 });
        if (first < 0) first = n;
      } else {
        expect(first).toBe(-1);
      }
    }
    expect(first).toBeGreaterThan(0);
  });

  it('reads a PNG whose width is 0 as null', () => {
    const bytes = fixture('37x21.png').slice();
    bytes.set([0, 0, 0, 0], 16);
    expect(pngSize(bytes)).toBeNull();
  });

  it('reads a lossless WebP whose first data byte is not 0x2F as null', () => {
    const bytes = fixture('37x21-lossless.webp').slice();
    expect(bytes[20]).toBe(0x2f);
    bytes[20] = 0x2e;
    expect(webpSize(bytes)).toBeNull();
  });

  it('reads a lossy WebP without the frame start code as null', () => {
    const bytes = fixture('37x21-lossy.webp').slice();
    bytes[23] = 0x9c;
    expect(webpSize(bytes)).toBeNull();
  });

  it('walks past other chunks, pads odd sizes, and refuses a chunk that runs past the end', () => {
    const vp8x = [0x10, 0, 0, 0, 99, 0, 0, 19, 0, 0];
    // An odd-sized metadata chunk first: its pad byte must be skipped.
    expect(webpSize(riff(chunk('ICCP', [1, 2, 3]), chunk('VP8X', vp8x)))).toEqual({
      width: 100,
      height: 20,
    });
    const cut = riff(chunk('ICCP', padding(20)), chunk('VP8X', vp8x));
    // The first chunk claims more bytes than the file has.
    cut[16] = 200;
    expect(webpSize(cut)).toBeNull();
  });

  it('skips the Huffman-table marker, whose number lies among the frame markers', () => {
    const segment = (marker: number, data: number[]) => [
      0xff,
      marker,
      (data.length + 2) >> 8,
      (data.length + 2) & 255,
      ...data,
    ];
    const jpeg = new Uint8Array([
      0xff,
      0xd8,
      // DHT laid out like a frame header claiming 4096 x 4096.
      ...segment(0xc4, [8, 0x10, 0, 0x10, 0, 3, 0, 0]),
      // Fill bytes before the frame marker.
      0xff,
      ...segment(0xc2, [8, 0, 21, 0, 37, 3, 1, 0x22, 0]),
    ]);
    expect(jpegSize(jpeg)).toEqual({ width: 37, height: 21 });
    // A segment length below 2, or past the end, stops the walk.
    const bad = jpeg.slice();
    bad[4] = 0;
    bad[5] = 1;
    expect(jpegSize(bad)).toBeNull();
    expect(jpegSize(jpeg.subarray(0, jpeg.length - 3))).toBeNull();
    // The scan starts before any frame: nothing to read.
    expect(jpegSize(new Uint8Array([0xff, 0xd8, ...segment(0xda, [0, 0, 0, 0, 0])]))).toBeNull();
  });
});

describe('input hardening', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('hardens fields there at the start and fields added later, keeping declared values', async () => {
    document.body.innerHTML = '<input id="a"><textarea id="b" spellcheck="true"></textarea>';
    const stop = startInputHardening();
    expect(document.getElementById('a')!.getAttribute('spellcheck')).toBe('false');
    expect(document.getElementById('a')!.getAttribute('data-1p-ignore')).toBe('true');
    expect(document.getElementById('b')!.getAttribute('spellcheck')).toBe('true');
    expect(document.getElementById('b')!.getAttribute('autocomplete')).toBe('off');

    // A dialog mounted after the start, with a field inside it.
    const dialog = document.createElement('div');
    dialog.innerHTML = '<label><input id="c"></label><input id="d" spellcheck="true">';
    document.body.append(dialog);
    await Promise.resolve();
    expect(document.getElementById('c')!.getAttribute('spellcheck')).toBe('false');
    expect(document.getElementById('c')!.getAttribute('data-gramm_editor')).toBe('false');
    expect(document.getElementById('d')!.getAttribute('spellcheck')).toBe('true');

    stop();
    const late = document.createElement('input');
    document.body.append(late);
    await Promise.resolve();
    expect(late.hasAttribute('spellcheck')).toBe(false);
  });
});

describe('context menu', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it.each([
    ['<p id="t">text</p>', false],
    ['<input id="t">', true],
    ['<textarea id="t"></textarea>', true],
    ['<div data-allow-native-context-menu="true"><span id="t">x</span></div>', true],
    ['<div data-allow-native-context-menu="false"><span id="t">x</span></div>', false],
  ])('%s allowed: %s', (html, allowed) => {
    document.body.innerHTML = html;
    expect(allowsNativeContextMenu(document.getElementById('t'))).toBe(allowed);
    const stop = suppressNativeContextMenu();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('t')!.dispatchEvent(event);
    stop();
    expect(event.defaultPrevented).toBe(!allowed);
  });
});

describe('bounded concurrency', () => {
  it('keeps at most the limit in flight and starts the next as one finishes', async () => {
    const releases: Array<() => void> = [];
    let inFlight = 0;
    let most = 0;
    const started: number[] = [];
    const done = mapWithConcurrency([0, 1, 2, 3, 4], 2, async (item) => {
      started.push(item);
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise<void>((resolve) => releases.push(resolve));
      inFlight--;
    });
    await vi.waitFor(() => expect(started).toEqual([0, 1]));
    releases[1]!();
    await vi.waitFor(() => expect(started).toEqual([0, 1, 2]));
    for (let i = 0; i < 5; i++) {
      releases.forEach((release) => release());
      await Promise.resolve();
      await Promise.resolve();
    }
    await done;
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(most).toBe(2);
  });

  it('passes on the first failure and starts nothing after it', async () => {
    const started: number[] = [];
    await expect(
      mapWithConcurrency([0, 1, 2, 3], 1, async (item) => {
        started.push(item);
        if (item === 1) throw new Error('item 1 failed');
      }),
    ).rejects.toThrow('item 1 failed');
    expect(started).toEqual([0, 1]);
    await expect(mapWithConcurrency([], 3, async () => {})).resolves.toBeUndefined();
  });
});

describe('on-demand loading', () => {
  it('shares one load, forgets a failed one and retries on the next call', async () => {
    let calls = 0;
    const load = onDemand(async () => {
      calls++;
      if (calls === 1) throw new Error('chunk failed to load');
      return `library ${calls}`;
    });
    const [a, b] = await Promise.allSettled([load(), load()]);
    expect(a.status).toBe('rejected');
    expect(b.status).toBe('rejected');
    expect(calls).toBe(1);
    expect(await Promise.all([load(), load()])).toEqual(['library 2', 'library 2']);
    expect(await load()).toBe('library 2');
    expect(calls).toBe(2);
  });
});
