// @ts-check
// The backend stand-in's share viewer, over HTTP as a browser reaches it:
// each Zuvo is uploaded the way the program uploads one (share creation,
// the presigned PUT into the storage tests' S3 server, completion), then
// its link, the viewer URL the completion answered, is opened.
//
//   node --test tests/fake-backend/viewer.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from './server.mjs';
import { connectStorage } from './storage.mjs';
import { startObjectStorage, useObjectStorage } from './uploads.mjs';
import { byteRange } from './viewer.mjs';

/** @type {import('./server.mjs').FakeBackend} */
let backend;
/** @type {import('./uploads.mjs').ObjectStorage} */
let storage;
let token = '';

before(async () => {
  backend = await startFakeBackend();
  storage = await startObjectStorage();
  useObjectStorage(backend, storage);
  token = backend.signIn({ id: 'user_viewer', email: 'viewer@example.test' });
  connectStorage(backend, 'user_viewer', { kind: 's3' });
});
after(async () => {
  await backend?.close();
  await storage?.close();
});

/** @param {string} path @param {RequestInit} [init] */
const api = async (path, init = {}) => {
  const answer = await fetch(`${backend.origin}${path}`, {
    ...init,
    headers: {
      authorization: `Bearer ${token}`,
      'content-type': 'application/json',
      ...init.headers,
    },
  });
  assert.ok(
    answer.ok,
    `${init.method ?? 'GET'} ${path}: ${answer.status} ${await answer.clone().text()}`,
  );
  return answer.status === 204 ? null : answer.json();
};

/**
 * A Zuvo uploaded as the program uploads one; answers its share id and the
 * viewer URL of its completion.
 * @param {{ contentType: string, bytes: Buffer, title?: string | null, description?: string }} zuvo
 */
async function upload(zuvo) {
  const created = await api('/api/shares', {
    method: 'POST',
    body: JSON.stringify({
      contentType: zuvo.contentType,
      sizeBytes: zuvo.bytes.length,
      title: zuvo.title,
      description: zuvo.description,
    }),
  });
  assert.notEqual(new URL(created.upload.url).origin, backend.origin, 'the upload goes to storage');
  const put = await fetch(created.upload.url, {
    method: 'PUT',
    headers: created.upload.headers,
    body: new Uint8Array(zuvo.bytes),
  });
  assert.equal(put.status, 200, `PUT into storage: ${await put.text()}`);
  const completion = await api(`/api/shares/${created.shareId}/complete`, {
    method: 'PATCH',
    body: JSON.stringify({ storageRef: created.upload.storageRef }),
  });
  return { id: String(created.shareId), viewerUrl: String(completion.viewerUrl) };
}

/** The page's media elements: [tag, src] each. @param {string} html */
const mediaIn = (html) =>
  [...html.matchAll(/<(img|video|audio)\b[^>]*\bsrc="([^"]*)"/g)].map((m) => [m[1], m[2]]);

// Bytes that stand for each kind (the viewer serves them as stored; a PNG
// signature makes the image one a browser would sniff as what it says).
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  Buffer.from('a stored image'),
]);
const cases = [
  { kind: 'an image', contentType: 'image/png', tag: 'img', bytes: png },
  {
    kind: 'a video',
    contentType: 'video/mp4',
    tag: 'video',
    bytes: Buffer.from('mp4 '.repeat(500)),
  },
  {
    kind: 'an audio take',
    contentType: 'audio/wav',
    tag: 'audio',
    bytes: Buffer.from('RIFF wave'),
  },
];

describe('a share link', () => {
  for (const zuvo of cases) {
    it(`shows ${zuvo.kind} from storage with its content type`, async () => {
      const { id, viewerUrl } = await upload({ ...zuvo, title: `A ${zuvo.tag} Zuvo` });
      assert.equal(viewerUrl, `${backend.origin}/v/${id}`);
      const answer = await fetch(viewerUrl);
      assert.equal(answer.status, 200);
      assert.match(String(answer.headers.get('content-type')), /^text\/html/);
      const html = await answer.text();
      assert.match(html, new RegExp(`<h1>A ${zuvo.tag} Zuvo</h1>`));
      const media = mediaIn(html);
      assert.equal(media.length, 1, `one media element: ${html}`);
      assert.equal(media[0]?.[0], zuvo.tag);
      const raw = await fetch(new URL(String(media[0]?.[1]), viewerUrl));
      assert.equal(raw.status, 200);
      assert.equal(raw.headers.get('content-type'), zuvo.contentType);
      assert.deepEqual(Buffer.from(await raw.arrayBuffer()), zuvo.bytes);
    });
  }

  it('escapes the title and description, which are user input', async () => {
    const title = `<script>alert("x")</script> & 'quotes'`;
    const description = '<img src=x onerror=alert(1)>\nsecond line';
    const { viewerUrl } = await upload({
      contentType: 'image/png',
      bytes: png,
      title,
      description,
    });
    const answer = await fetch(viewerUrl);
    const html = await answer.text();
    assert.ok(
      html.includes('&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;quotes&#39;'),
      html,
    );
    assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;\nsecond line'), html);
    assert.ok(!html.includes('<script'), 'no script element');
    assert.equal(mediaIn(html).length, 1, 'only the Zuvo itself is an element');
    assert.match(String(answer.headers.get('content-security-policy')), /default-src 'none'/);
  });

  it('answers the byte ranges a video element asks for', async () => {
    const { bytes } = /** @type {typeof cases[number]} */ (cases[1]);
    const { viewerUrl } = await upload({ contentType: 'video/mp4', bytes });
    const raw = `${viewerUrl}/raw`;
    const part = await fetch(raw, { headers: { range: 'bytes=100-199' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), `bytes 100-199/${bytes.length}`);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(100, 200));
    const beyond = await fetch(raw, { headers: { range: `bytes=${bytes.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get('content-range'), `bytes */${bytes.length}`);
  });

  it('is a 404 page for an unknown or deleted Zuvo', async () => {
    const { id, viewerUrl } = await upload({ contentType: 'image/png', bytes: png, title: 'gone' });
    await api(`/api/shares/${id}`, { method: 'DELETE' });
    for (const url of [
      `${backend.origin}/v/share_unknown`,
      viewerUrl,
      `${backend.origin}/v/%E0%A4%A`,
    ]) {
      const answer = await fetch(url);
      assert.equal(answer.status, 404, url);
      assert.match(String(answer.headers.get('content-type')), /^text\/html/);
      assert.match(await answer.text(), /No Zuvo lives at this link/);
      assert.equal((await fetch(`${url}/raw`)).status, 404, `${url}/raw`);
    }
  });

  it('says a Zuvo is still uploading until it is complete', async () => {
    const created = await api('/api/shares', {
      method: 'POST',
      body: JSON.stringify({
        contentType: 'image/png',
        sizeBytes: png.length,
        title: 'on its way',
      }),
    });
    const answer = await fetch(`${backend.origin}/v/${created.shareId}`);
    assert.equal(answer.status, 200);
    const html = await answer.text();
    assert.match(html, /still being uploaded/);
    assert.equal(mediaIn(html).length, 0);
    assert.equal((await fetch(`${backend.origin}/v/${created.shareId}/raw`)).status, 404);
  });
});

describe('byte ranges', () => {
  const table = [
    ['bytes=0-9', 100, { start: 0, end: 9 }],
    ['bytes=90-', 100, { start: 90, end: 99 }],
    ['bytes=-10', 100, { start: 90, end: 99 }],
    ['bytes=50-500', 100, { start: 50, end: 99 }],
    ['bytes=-500', 100, { start: 0, end: 99 }],
    ['bytes=100-', 100, null],
    ['bytes=9-3', 100, null],
    ['bytes=-0', 100, null],
    ['bytes=-', 100, null],
    ['bytes=0-1,5-6', 100, undefined],
    [undefined, 100, undefined],
  ];
  for (const [header, size, expected] of table) {
    it(`${header ?? 'none'} of ${size} bytes`, () => {
      assert.deepEqual(
        byteRange(/** @type {string | undefined} */ (header), Number(size)),
        expected,
      );
    });
  }
});
