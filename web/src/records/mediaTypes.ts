// Which media type a file has, from its declared type and its name, and
// whether the product takes it.

export const supportedMediaTypes = [
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/heic',
  'image/heif',
  'image/avif',
  'video/mp4',
  'video/webm',
  'video/quicktime',
  'audio/webm',
  'audio/mp4',
  'audio/mpeg',
  'audio/wav',
  'audio/ogg',
  'audio/aac',
  'audio/flac',
  'audio/x-m4a',
  'audio/m4a',
  'application/pdf',
  'text/markdown',
] as const;

export type SupportedMediaType = (typeof supportedMediaTypes)[number];

const supportedSet: ReadonlySet<string> = new Set(supportedMediaTypes);

export const extensionTypes: Readonly<Record<string, SupportedMediaType>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  heic: 'image/heic',
  heif: 'image/heif',
  avif: 'image/avif',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  flac: 'audio/flac',
  pdf: 'application/pdf',
  md: 'text/markdown',
  markdown: 'text/markdown',
};

// Declared types that other programs use for the same formats; every
// supported type stands for itself.
const aliases: Readonly<Record<string, SupportedMediaType>> = {
  'image/jpg': 'image/jpeg',
  'video/x-m4v': 'video/mp4',
  'audio/mp3': 'audio/mpeg',
  'audio/wave': 'audio/wav',
  'audio/x-wav': 'audio/wav',
  'text/x-markdown': 'text/markdown',
  ...Object.fromEntries(supportedMediaTypes.map((type) => [type, type])),
};

const typeExtensions: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/heic': 'heic',
  'image/heif': 'heif',
  'image/avif': 'avif',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'audio/webm': 'webm',
  'audio/mp4': 'm4a',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/ogg': 'ogg',
  'audio/aac': 'aac',
  'audio/flac': 'flac',
  'audio/x-m4a': 'm4a',
  'audio/m4a': 'm4a',
  'application/pdf': 'pdf',
  'text/markdown': 'md',
};

export const thumbnailVariants = { image: 'small-v2', waveform: 'waveform-v2' } as const;

function extensionOf(fileName: string | undefined): string | null {
  if (!fileName) return null;
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return null;
  return fileName.slice(dot + 1).toLowerCase();
}

// The type a supported extension of the file name stands for, if any.
export function typeFromFileName(fileName: string | undefined): SupportedMediaType | null {
  const ext = extensionOf(fileName);
  return ext !== null && Object.hasOwn(extensionTypes, ext) ? extensionTypes[ext]! : null;
}

export function normalizeMediaType(declared: string | null | undefined, fileName?: string): string {
  const type = (declared ?? '').split(';')[0]!.trim().toLowerCase();
  const hint = typeFromFileName(fileName);
  // A Markdown or PDF name wins: such files are often declared as text or
  // as something else entirely.
  if (hint === 'text/markdown' || hint === 'application/pdf') return hint;
  if (Object.hasOwn(aliases, type)) return aliases[type]!;
  if ((type === '' || type === 'text/plain' || type === 'application/octet-stream') && hint) {
    return hint;
  }
  return type || 'application/octet-stream';
}

export function isSupportedMediaType(type: string): type is SupportedMediaType {
  return supportedSet.has(type);
}

export function isSupportedFile(declared: string | null | undefined, fileName?: string): boolean {
  return isSupportedMediaType(normalizeMediaType(declared, fileName));
}

export type MediaFamily = 'image' | 'video' | 'audio' | 'pdf' | 'markdown';

export function mediaFamily(type: string): MediaFamily | null {
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  if (type === 'application/pdf') return 'pdf';
  if (type === 'text/markdown') return 'markdown';
  return null;
}

export function familyExtensions(family: MediaFamily): string[] {
  return Object.entries(extensionTypes)
    .filter(([, type]) => mediaFamily(type) === family)
    .map(([ext]) => ext);
}

// The extension a file of this type is saved under.
export function extensionForType(type: string): string {
  if (Object.hasOwn(typeExtensions, type)) return typeExtensions[type]!;
  const slash = type.indexOf('/');
  if (slash <= 0) return 'bin';
  const subtype = type.slice(slash + 1).split(';')[0]!;
  return subtype || 'bin';
}
