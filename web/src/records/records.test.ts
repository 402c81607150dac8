import { describe, expect, it } from 'vitest';
import {
  extensionForType,
  familyExtensions,
  isSupportedFile,
  mediaFamily,
  normalizeMediaType,
  supportedMediaTypes,
} from './mediaTypes';
import {
  newCommentSchema,
  normalizeShareRecord,
  shareCreationAnswerSchema,
  shareCreationRequestSchema,
  trackedLinkCreationSchema,
} from './schemas';

describe('media type normalisation', () => {
  it.each([
    // declared, file name, normalised, supported
    ['text/plain', 'notes.md', 'text/markdown', true],
    ['application/pdf', 'notes.md', 'text/markdown', true],
    ['video/mp4', 'paper.PDF', 'application/pdf', true],
    ['audio/mp3; codecs=mp3', undefined, 'audio/mpeg', true],
    ['Image/JPG', 'x', 'image/jpeg', true],
    ['audio/x-wav', undefined, 'audio/wav', true],
    ['audio/wave', undefined, 'audio/wav', true],
    ['video/x-m4v', undefined, 'video/mp4', true],
    ['text/x-markdown', undefined, 'text/markdown', true],
    ['audio/x-m4a', undefined, 'audio/x-m4a', true],
    ['', 'clip.mov', 'video/quicktime', true],
    ['application/octet-stream', 'song.m4a', 'audio/mp4', true],
    ['text/plain', 'shot.webp', 'image/webp', true],
    // A declared video type outside the list stays as it is, whatever the name.
    ['video/x-msvideo', 'clip.mp4', 'video/x-msvideo', false],
    ['text/plain', 'readme.txt', 'text/plain', false],
    ['', 'noextension', 'application/octet-stream', false],
    ['', 'archive.tar.gz', 'application/octet-stream', false],
    [undefined, undefined, 'application/octet-stream', false],
  ] as const)('%j + %j → %s', (declared, name, normalised, supported) => {
    expect(normalizeMediaType(declared, name)).toBe(normalised);
    expect(isSupportedFile(declared, name)).toBe(supported);
  });

  it('maps every supported type to itself', () => {
    for (const type of supportedMediaTypes) expect(normalizeMediaType(type)).toBe(type);
    expect(supportedMediaTypes).toHaveLength(21);
  });

  it.each([
    ['image/jpeg', 'jpg'],
    ['audio/x-m4a', 'm4a'],
    ['video/quicktime', 'mov'],
    ['text/markdown', 'md'],
    ['application/vnd.foo+json', 'vnd.foo+json'],
    ['application/zip; x=1', 'zip'],
    ['weird', 'bin'],
    ['/x', 'bin'],
    ['image/', 'bin'],
  ])('%s is saved as .%s', (type, ext) => {
    expect(extensionForType(type)).toBe(ext);
  });

  it('sorts types into families with their extensions', () => {
    expect(mediaFamily('audio/flac')).toBe('audio');
    expect(mediaFamily('application/pdf')).toBe('pdf');
    expect(mediaFamily('text/plain')).toBeNull();
    expect(familyExtensions('markdown')).toEqual(['md', 'markdown']);
    expect(familyExtensions('video')).toEqual(['mp4', 'm4v', 'mov', 'webm']);
  });
});

describe('records checked before sending', () => {
  it('normalises the content type of a share creation and refuses what the backend would', () => {
    expect(
      shareCreationRequestSchema.parse({ contentType: 'audio/mp3;x=1', sizeBytes: 10 }),
    ).toEqual({ contentType: 'audio/mpeg', sizeBytes: 10 });
    const bad = [
      { contentType: 'video/x-msvideo', sizeBytes: 10 },
      { contentType: 'video/mp4', sizeBytes: 0 },
      { contentType: 'video/mp4', sizeBytes: 1.5 },
      { contentType: 'video/mp4', sizeBytes: 1, durationMs: 0 },
      { contentType: 'video/mp4', sizeBytes: 1, title: 'x'.repeat(201) },
      { contentType: 'video/mp4', sizeBytes: 1, description: 'x'.repeat(4001) },
    ];
    for (const request of bad)
      expect(shareCreationRequestSchema.safeParse(request).success).toBe(false);
  });

  it('checks tracked link labels and comments', () => {
    expect(trackedLinkCreationSchema.safeParse({ label: '' }).success).toBe(false);
    expect(trackedLinkCreationSchema.safeParse({ label: 'x'.repeat(200) }).success).toBe(true);
    expect(newCommentSchema.parse({ body: '  hi  ', timestampMs: null })).toEqual({
      body: 'hi',
      timestampMs: null,
    });
    expect(newCommentSchema.safeParse({ body: '   ' }).success).toBe(false);
    expect(newCommentSchema.safeParse({ body: 'x', anonToken: 'not-a-uuid' }).success).toBe(false);
    expect(
      newCommentSchema.safeParse({ body: 'x', anchor: { kind: 'image-pin', x: 1 } }).success,
    ).toBe(true);
    expect(newCommentSchema.safeParse({ body: 'x', anchor: { kind: 'sticker' } }).success).toBe(
      false,
    );
  });
});

describe('records checked on arrival', () => {
  it('tells the two upload targets apart and refuses anything else', () => {
    expect(
      shareCreationAnswerSchema.parse({
        shareId: 's1',
        upload: {
          kind: 'presigned-put',
          url: 'http://127.0.0.1:9/b/k',
          headers: { 'content-type': 'video/mp4' },
          storageRef: 'k',
        },
      }).upload.kind,
    ).toBe('presigned-put');
    expect(
      shareCreationAnswerSchema.safeParse({
        shareId: 's1',
        upload: { kind: 'resumable', sessionUri: 'not a url', mimeType: 'video/mp4' },
      }).success,
    ).toBe(false);
    expect(
      shareCreationAnswerSchema.safeParse({ shareId: 's1', upload: { kind: 'carrier-pigeon' } })
        .success,
    ).toBe(false);
  });

  it.each([
    [undefined, 'unknown'],
    ['present', 'present'],
    ['absent', 'absent'],
    ['surround', 'unknown'],
    [3, 'unknown'],
  ])('reads an audio track of %j as %s', (track, expected) => {
    expect(normalizeShareRecord({ id: 'x', audioTrack: track }).audioTrack).toBe(expected);
  });
});
