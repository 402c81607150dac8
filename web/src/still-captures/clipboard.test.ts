// What a paste or the desktop clipboard turns into: which file, of which
// type and name, or nothing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MockHost } from '../native/types';
import { clipboardStamp, importKind, pastedFile, readClipboardFile } from './clipboard';

const now = new Date(2026, 0, 5, 7, 8, 9);
const stamp = '2026-01-05 07-08-09';

let answers: Record<string, () => { json: unknown } | { error: string }> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call) => answers[call.command]?.() ?? { error: `${call.command}: none` },
  subscribe: () => () => {},
};
window.__zuvorMock = host;
afterEach(() => {
  answers = {};
  vi.unstubAllGlobals();
});

// A paste's data as jsdom cannot build it: files, file items and texts.
function transfer(files: File[], texts: Record<string, string> = {}): DataTransfer {
  return {
    files: files as unknown as FileList,
    items: files.map((file) => ({
      kind: 'file',
      type: file.type,
      getAsFile: () => file,
    })) as unknown as DataTransferItemList,
    getData: (type: string) => texts[type] ?? '',
  } as unknown as DataTransfer;
}

describe('a paste', () => {
  it('keeps a JPEG file as it is', async () => {
    const jpeg = new File([new Uint8Array([0xff, 0xd8, 0xff])], 'photo.jpg', {
      type: 'image/jpeg',
    });
    expect(await pastedFile(transfer([jpeg]), now)).toBe(jpeg);
  });

  it('names a nameless file after the time, and types a file by its name', async () => {
    const nameless = await pastedFile(transfer([new File(['x'], '', { type: 'image/png' })]), now);
    expect([nameless?.name, nameless?.type]).toEqual([`Clipboard file ${stamp}.png`, 'image/png']);
    const untyped = await pastedFile(transfer([new File(['# x'], 'notes.md', { type: '' })]), now);
    expect([untyped?.name, untyped?.type]).toEqual(['notes.md', 'text/markdown']);
  });

  it('redraws an image of another type as a PNG', async () => {
    vi.stubGlobal('createImageBitmap', async () => ({ width: 4, height: 3 }));
    const context = { drawImage: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (done) {
      done(new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }));
    });
    const bmp = new File([new Uint8Array([66, 77])], 'shot.bmp', { type: 'image/bmp' });
    const png = await pastedFile(transfer([bmp]), now);
    expect([png?.name, png?.type]).toEqual([`Clipboard image ${stamp}.png`, 'image/png']);
    expect(context.drawImage).toHaveBeenCalled();
  });

  it.each([
    ['text as Markdown', { 'text/plain': 'Hello' }, `Clipboard text ${stamp}.txt`],
    ['blank text as nothing', { 'text/plain': '  \n ' }, null],
  ])('turns %s', async (_name, texts, name) => {
    const file = await pastedFile(transfer([], texts), now);
    expect(file?.name ?? null).toBe(name);
    if (file) expect(file.type).toBe('text/markdown');
  });
});

describe('the desktop clipboard', () => {
  it('gives its text as a Markdown file when it holds no image', async () => {
    answers['plugin:clipboard-manager|read_image'] = () => ({
      error: 'The clipboard holds no image',
    });
    answers['plugin:clipboard-manager|read_text'] = () => ({ json: 'copied words' });
    const read = await readClipboardFile(now);
    expect(read.kind === 'file' && [read.file.name, read.file.type]).toEqual([
      `Clipboard text ${stamp}.txt`,
      'text/markdown',
    ]);
  });

  it('gives nothing when empty, and passes a refusal on', async () => {
    answers['plugin:clipboard-manager|read_image'] = () => ({
      error: 'The clipboard holds no image',
    });
    answers['plugin:clipboard-manager|read_text'] = () => ({ json: '' });
    expect(await readClipboardFile(now)).toEqual({ kind: 'none' });
    answers['plugin:clipboard-manager|read_image'] = () => ({ error: 'Permission denied' });
    await expect(readClipboardFile(now)).rejects.toBe('Permission denied');
  });
});

describe('import kinds and stamps', () => {
  it.each([
    ['image/webp', 'image'],
    ['video/quicktime', 'video'],
    ['audio/mpeg', 'audio'],
    ['application/pdf', 'document'],
    ['text/markdown', 'document'],
    ['image/bmp', null],
    ['application/zip', null],
  ])('%s is %s', (type, kind) => {
    expect(importKind(type)).toBe(kind);
  });
  it('stamps with the local date and time', () => expect(clipboardStamp(now)).toBe(stamp));
});
