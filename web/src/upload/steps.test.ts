// The common upload steps over a mock bridge and a stand-in backend client:
// which share they create or continue, what they send to storage, and how
// they read the storage's answer.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ApiClient } from '../api';
import type { MockAnswer, MockCall, MockHost } from '../native/types';
import type { UploadTarget } from '../records/schemas';
import {
  createOrStart,
  followProgress,
  newUploadState,
  sendToStorage,
  storageRefOf,
  uploadEvents,
  uploadImageShare,
} from './index';

const listeners = new Set<(event: string, payload: unknown) => void>();
let answers: Record<string, (call: MockCall) => MockAnswer> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call) => answers[call.command]?.(call) ?? { json: null },
  subscribe: (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};
window.__zuvorMock = host;
const fireNative = (event: string, payload: unknown) => {
  for (const fn of [...listeners]) fn(event, payload);
};

const presigned: UploadTarget = {
  kind: 'presigned-put',
  url: 'http://127.0.0.1:9/bucket/key?X-Amz-Signature=abc',
  headers: { 'content-type': 'image/png', 'x-amz-meta-owner': 'u1' },
  storageRef: 'users/u1/key',
};
const resumable: UploadTarget = {
  kind: 'resumable',
  sessionUri: 'http://127.0.0.1:9/upload?upload_id=s1',
  mimeType: 'image/png',
};

function backend() {
  const made: string[] = [];
  const client = {
    createShare: async () => {
      made.push('create');
      return { shareId: 'share_1', upload: presigned };
    },
    startShareUpload: async (_t: unknown, id: string) => {
      made.push(`start ${id}`);
      return { upload: resumable };
    },
  } as unknown as ApiClient;
  return { made, deps: { tokens: async () => 'token', client } };
}

const seen: Array<[string, unknown]> = [];
const record = (e: Event) => seen.push([e.type, (e as CustomEvent).detail]);
beforeEach(() => {
  host.calls.length = 0;
  answers = {};
  seen.length = 0;
  for (const name of Object.values(uploadEvents)) window.addEventListener(name, record);
});
afterEach(() => {
  for (const name of Object.values(uploadEvents)) window.removeEventListener(name, record);
});

describe('the storage answer', () => {
  const cases: Array<[string, UploadTarget, { status: number; body: string }, string]> = [
    ['presigned: the target names the file', presigned, { status: 200, body: '' }, 'users/u1/key'],
    ['resumable: the answer names the file', resumable, { status: 201, body: '{"id":"f9"}' }, 'f9'],
  ];
  it.each(cases)('%s', (_name, target, answer, ref) => {
    expect(storageRefOf(target, answer)).toBe(ref);
  });

  const failures: Array<[string, UploadTarget, { status: number; body: string }, string]> = [
    [
      'a resumable answer without an id',
      resumable,
      { status: 200, body: '{"name":"x"}' },
      'no file id: {"name":"x"}',
    ],
    [
      'a resumable answer that is not JSON',
      resumable,
      { status: 200, body: 'ok' },
      'no file id: ok',
    ],
    [
      'a refused PUT, its body cut to 300 characters',
      presigned,
      { status: 403, body: 'A'.repeat(400) },
      `HTTP 403: ${'A'.repeat(300)}`,
    ],
  ];
  it.each(failures)('%s fails', (_name, target, answer, message) => {
    expect(() => storageRefOf(target, answer)).toThrow(message);
  });
});

describe('the share of an upload', () => {
  it('is created once, and a second attempt continues it', async () => {
    const { made, deps } = backend();
    const state = newUploadState({ namedSteps: false });
    expect(await createOrStart(deps, state, { contentType: 'image/png', sizeBytes: 3 })).toEqual(
      presigned,
    );
    expect(await createOrStart(deps, state, { contentType: 'image/png', sizeBytes: 3 })).toEqual(
      resumable,
    );
    expect(made).toEqual(['create', 'start share_1']);
    expect(seen.filter(([name]) => name === uploadEvents.shareCreated)).toEqual([
      [uploadEvents.shareCreated, { tempId: state.tempId, shareId: 'share_1' }],
      [uploadEvents.shareCreated, { tempId: state.tempId, shareId: 'share_1' }],
    ]);
  });

  it('names the failed step for the uploads that ask for it', async () => {
    const client = {
      createShare: async () => {
        throw new Error('500: down');
      },
    } as unknown as ApiClient;
    const state = newUploadState({ namedSteps: true });
    await expect(
      createOrStart({ tokens: async () => 't', client }, state, {
        contentType: 'image/png',
        sizeBytes: 3,
      }),
    ).rejects.toThrow('create_share: 500: down');
  });
});

describe('an image upload', () => {
  it('writes its file while the share is created, and removes it when the creation fails', async () => {
    let refuse!: (error: Error) => void;
    const creating = new Promise<never>((_resolve, reject) => (refuse = reject));
    const client = { createShare: () => creating } as unknown as ApiClient;
    answers.write_upload_temp_file = () => ({ json: '/tmp/zuvor-upload-1.webp' });
    const image = {
      bytes: new Uint8Array([82, 73, 70, 70]),
      mimeType: 'image/webp',
      width: 2,
      height: 1,
      scope: 'fullscreen' as const,
    };
    // The page's preview of the pending entry; the test's document has none.
    URL.createObjectURL ??= () => 'blob:image';
    const upload = uploadImageShare({ tokens: async () => 't', client }, image);
    const commands = () => host.calls.map((c) => c.command);
    // The file is asked for while the creation is still waiting.
    await expect.poll(commands).toContain('write_upload_temp_file');
    expect(host.calls.find((c) => c.command === 'write_upload_temp_file')?.bytes).toEqual([
      82, 73, 70, 70,
    ]);
    refuse(new Error('500: down'));
    await expect(upload).rejects.toThrow('create_share: 500: down');
    await expect
      .poll(() => host.calls.filter((c) => c.command === 'delete_upload_temp_file'))
      .toEqual([expect.objectContaining({ args: { filePath: '/tmp/zuvor-upload-1.webp' } })]);
    expect(commands()).not.toContain('upload_file_to_storage');
  });
});

describe('sending to storage', () => {
  it('gives a presigned target exactly its headers, a resumable one only the content type', async () => {
    answers.upload_file_to_storage = () => ({ json: { status: 200, body: '{"id":"f1"}' } });
    const state = newUploadState({ namedSteps: false });
    await sendToStorage(state, presigned, '/tmp/zuvor-upload-1.png', 'image/webp');
    await sendToStorage(state, resumable, '/tmp/zuvor-upload-1.png', 'image/webp');
    expect(host.calls.map((c) => c.args)).toEqual([
      {
        url: presigned.url,
        filePath: '/tmp/zuvor-upload-1.png',
        headers: presigned.headers,
        tempId: state.tempId,
        resumable: false,
      },
      {
        url: 'http://127.0.0.1:9/upload?upload_id=s1',
        filePath: '/tmp/zuvor-upload-1.png',
        headers: { 'content-type': 'image/webp' },
        tempId: state.tempId,
        resumable: true,
      },
    ]);
  });

  it('counts progress without an id for every upload and ignores another upload’s', async () => {
    const a = newUploadState({ namedSteps: false });
    const b = newUploadState({ namedSteps: false });
    const stops = [await followProgress(a), await followProgress(b)];
    fireNative('zuvor:upload-progress', { uploaded: 1, total: 9, temp_id: a.tempId });
    fireNative('zuvor:upload-progress', { uploaded: 2, total: 9, temp_id: null });
    fireNative('zuvor:upload-progress', { uploaded: 3, total: 9, tempId: 'pending-upload-1-999' });
    stops.forEach((stop) => stop());
    fireNative('zuvor:upload-progress', { uploaded: 4, total: 9 });
    expect(seen.filter(([name]) => name === uploadEvents.progress).map(([, d]) => d)).toEqual([
      { tempId: a.tempId, uploaded: 1, total: 9 },
      { tempId: a.tempId, uploaded: 2, total: 9 },
      { tempId: b.tempId, uploaded: 2, total: 9 },
    ]);
  });
});
