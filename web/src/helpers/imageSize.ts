// The pixel size of an image read from its container header, for files the
// page holds as bytes. The bytes come from anywhere: every read is checked
// against the length, and anything that does not add up gives null.

export interface ImageSize {
  width: number;
  height: number;
}

type Parser = (bytes: Uint8Array) => ImageSize | null;

const u16be = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const u16le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const u24le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);
const u32be = (b: Uint8Array, at: number) =>
  ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const u32le = (b: Uint8Array, at: number) =>
  (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;
const ascii = (b: Uint8Array, at: number, text: string) =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

const sized = (width: number, height: number): ImageSize | null =>
  width > 0 && height > 0 ? { width, height } : null;

export const pngSize: Parser = (b) => {
  if (b.length < 24 || b[0] !== 137 || !ascii(b, 1, 'PNG') || !ascii(b, 12, 'IHDR')) return null;
  return sized(u32be(b, 16), u32be(b, 20));
};

export const webpSize: Parser = (b) => {
  if (b.length < 30 || !ascii(b, 0, 'RIFF') || !ascii(b, 8, 'WEBP')) return null;
  let at = 12;
  while (at + 8 <= b.length) {
    const type = String.fromCharCode(b[at]!, b[at + 1]!, b[at + 2]!, b[at + 3]!);
    const size = u32le(b, at + 4);
    const data = at + 8;
    if (data + size > b.length) return null;
    if (type === 'VP8X' && size >= 10) {
      return sized(1 + u24le(b, data + 4), 1 + u24le(b, data + 7));
    }
    if (type === 'VP8L' && size >= 5) {
      if (b[data] !== 0x2f) return null;
      const [b1, b2, b3, b4] = [b[data + 1]!, b[data + 2]!, b[data + 3]!, b[data + 4]!];
      return sized(
        1 + (((b2 & 63) << 8) | b1),
        1 + (((b4 & 15) << 10) | (b3 << 2) | ((b2 & 192) >> 6)),
      );
    }
    if (type === 'VP8 ' && size >= 10) {
      if (b[data + 3] !== 0x9d || b[data + 4] !== 0x01 || b[data + 5] !== 0x2a) return null;
      return sized(u16le(b, data + 6) & 16383, u16le(b, data + 8) & 16383);
    }
    at = data + size + (size % 2);
  }
  return null;
};

// Start-of-frame markers carry the size; C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic conditioning) share the range but not the layout.
const isStartOfFrame = (marker: number) =>
  marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

export const jpegSize: Parser = (b) => {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let at = 2;
  while (at < b.length) {
    if (b[at] !== 0xff) {
      at++;
      continue;
    }
    // Fill bytes: a marker may be preceded by any number of 0xFF.
    while (at < b.length && b[at] === 0xff) at++;
    if (at >= b.length) return null;
    const marker = b[at]!;
    at++;
    if (marker === 0xd9 || marker === 0xda) return null;
    if (at + 2 > b.length) return null;
    const length = u16be(b, at);
    if (length < 2 || at + length > b.length) return null;
    if (isStartOfFrame(marker) && length >= 7) return sized(u16be(b, at + 5), u16be(b, at + 3));
    at += length;
  }
  return null;
};

const parsersByType: Record<string, Parser> = {
  'image/webp': webpSize,
  'image/png': pngSize,
  'image/jpeg': jpegSize,
  'image/jpg': jpegSize,
};

export function imageSizeFromBytes(bytes: Uint8Array, mediaType: string): ImageSize | null {
  const type = mediaType.split(';')[0]!.trim().toLowerCase();
  if (Object.hasOwn(parsersByType, type)) return parsersByType[type]!(bytes);
  return webpSize(bytes) ?? pngSize(bytes) ?? jpegSize(bytes);
}
