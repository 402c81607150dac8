// @ts-check
// The share viewer: what a share link opens in a browser. The viewer URL a
// completion answers (`<origin>/v/<id>`) is an HTML page with the Zuvo's
// title, description and its image, video or audio, whose source is
// `<origin>/v/<id>/raw`: the stored object, read from storage and served
// with its content type (with byte ranges, which a browser's video and
// audio elements ask for). A share that is not uploaded yet gets a page
// that says so and reloads itself; an unknown or deleted one a 404 page.
//
// No sign-in: the link is the capability, as with the real viewer. Every
// text on the page comes from the share, which is user input: all of it is
// HTML-escaped, and the page's policy allows no script at all.
import { storedObject } from './uploads.mjs';

/** @typedef {import('./server.mjs').FakeBackend} FakeBackend */
/** @typedef {import('./server.mjs').LoggedRequest} LoggedRequest */
/** @typedef {import('./server.mjs').Answer} Answer */
/** @typedef {import('./server.mjs').Share} Share */

// A share still uploading is usually complete within seconds: its page
// looks again at this interval.
const kPendingReload_s = 3;

const policy = [
  "default-src 'none'",
  "img-src 'self'",
  "media-src 'self'",
  "style-src 'unsafe-inline'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

/** @param {unknown} text */
export function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] ?? c,
  );
}

/** @param {string} text @returns {string | null} */
function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

const style = `
  :root { color-scheme: dark; }
  body { margin: 0; min-height: 100vh; background: #111214; color: #e8e8ea;
    font: 15px/1.5 system-ui, sans-serif; display: flex; justify-content: center; }
  main { width: min(1280px, 100% - 32px); padding: 32px 0; }
  h1 { font-size: 22px; font-weight: 600; margin: 0 0 4px; overflow-wrap: anywhere; }
  .meta { color: #9a9aa2; margin: 0 0 20px; }
  .media { background: #000; border-radius: 8px; overflow: hidden; display: flex;
    justify-content: center; }
  .media img, .media video { display: block; max-width: 100%; max-height: 80vh; }
  .media audio { width: 100%; margin: 24px; }
  .description { white-space: pre-wrap; margin-top: 20px; overflow-wrap: anywhere; }
  a { color: #ff7a5c; }
`;

/**
 * @param {number} status @param {string} title @param {string} body
 * @param {string} [head] more of the page's head
 * @returns {Answer}
 */
function page(status, title, body, head = '') {
  const html =
    '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    `<title>${escapeHtml(title)}</title>\n${head}<style>${style}</style>\n</head>\n` +
    `<body>\n<main>\n${body}\n</main>\n</body>\n</html>\n`;
  return {
    status,
    body: html,
    headers: {
      'content-type': 'text/html; charset=utf-8',
      'content-security-policy': policy,
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
    },
  };
}

const missing = () =>
  page(
    404,
    'Not found · Zuvor',
    '<h1>Nothing here</h1>\n<p class="meta">No Zuvo lives at this link: it was deleted, or the link is mistyped.</p>',
  );

/** @param {Share} share */
const titleOf = (share) =>
  typeof share.title === 'string' && share.title.trim() !== '' ? share.title : 'Untitled Zuvo';

/** @param {number} bytes */
function sizeText(bytes) {
  if (!(bytes > 0)) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** @param {unknown} ms */
function durationText(ms) {
  const seconds = Math.round(Number(ms) / 1000);
  if (!(seconds > 0)) return '';
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The media element of a stored object of this content type. @param {string} type @param {string} src @param {string} title */
function mediaOf(type, src, title) {
  const source = escapeHtml(src);
  if (type.startsWith('image/')) return `<img src="${source}" alt="${escapeHtml(title)}">`;
  if (type.startsWith('video/'))
    return `<video src="${source}" controls preload="metadata" playsinline></video>`;
  if (type.startsWith('audio/'))
    return `<audio src="${source}" controls preload="metadata"></audio>`;
  return `<p class="meta" style="margin: 24px"><a href="${source}" download>Download the file</a></p>`;
}

/** @param {Share} share @param {string} raw */
function viewerPage(share, raw) {
  const title = titleOf(share);
  const type = String(share.contentType ?? 'application/octet-stream');
  const kind = type.startsWith('image/')
    ? 'Image'
    : type.startsWith('video/')
      ? 'Video'
      : type.startsWith('audio/')
        ? 'Audio'
        : 'File';
  const created = new Date(String(share.createdAt ?? ''));
  const meta = [
    kind,
    durationText(share.durationMs),
    sizeText(Number(share.sizeBytes)),
    Number.isNaN(created.getTime()) ? '' : created.toUTCString().replace(/ GMT$/, ' UTC'),
  ].filter(Boolean);
  const description =
    typeof share.description === 'string' && share.description.trim() !== ''
      ? `\n<p class="description">${escapeHtml(share.description)}</p>`
      : '';
  return page(
    200,
    `${title} · Zuvor`,
    `<h1>${escapeHtml(title)}</h1>\n<p class="meta">${escapeHtml(meta.join(' · '))}</p>\n` +
      `<div class="media">${mediaOf(type, raw, title)}</div>${description}`,
  );
}

/** @param {Share} share */
function pendingPage(share) {
  const title = titleOf(share);
  return page(
    200,
    `${title} · Zuvor`,
    `<h1>${escapeHtml(title)}</h1>\n<p class="meta">This Zuvo is still being uploaded; the page looks again every ${kPendingReload_s} seconds.</p>`,
    `<meta http-equiv="refresh" content="${kPendingReload_s}">\n`,
  );
}

/**
 * The part of the object a Range header asks for ("bytes=A-B", "bytes=A-",
 * "bytes=-N"; one range only, as browsers ask), undefined when it asks for
 * none or for several, null when it cannot be met.
 * @param {string | undefined} header @param {number} size
 * @returns {{ start: number, end: number } | null | undefined}
 */
export function byteRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(String(header ?? '').trim());
  if (!match) return undefined;
  const [, from = '', to = ''] = match;
  if (from === '' && to === '') return null;
  if (from === '') {
    const suffix = Number(to);
    if (suffix === 0 || size === 0) return null;
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(from);
  const end = to === '' ? size - 1 : Math.min(Number(to), size - 1);
  if (start >= size || end < start) return null;
  return { start, end };
}

/** @param {{ bytes: Buffer, contentType: string }} object @param {LoggedRequest} request @returns {Answer} */
function rawAnswer(object, request) {
  const size = object.bytes.length;
  const headers = {
    'content-type': object.contentType,
    'accept-ranges': 'bytes',
    'cache-control': 'no-store',
    'x-content-type-options': 'nosniff',
    // Shown in the page or opened by itself, never run as a page of this origin.
    'content-security-policy': "default-src 'none'; sandbox",
  };
  const range = byteRange(request.headers.range, size);
  if (range === null) {
    return { status: 416, headers: { ...headers, 'content-range': `bytes */${size}` } };
  }
  if (range === undefined) {
    return {
      status: 200,
      bytes: object.bytes,
      headers: { ...headers, 'content-length': `${size}` },
    };
  }
  return {
    status: 206,
    bytes: object.bytes.subarray(range.start, range.end + 1),
    headers: {
      ...headers,
      'content-length': `${range.end - range.start + 1}`,
      'content-range': `bytes ${range.start}-${range.end}/${size}`,
    },
  };
}

/**
 * GET (and HEAD) `/v/<id>` and `/v/<id>/raw`; null for every other request.
 * @param {FakeBackend} backend @param {LoggedRequest} request
 * @returns {Promise<Answer | null>}
 */
export async function viewerRoutes(backend, request) {
  if (request.method !== 'GET' && request.method !== 'HEAD') return null;
  const match = /^\/v\/([^/]+)(\/raw)?$/.exec(request.pathname);
  if (!match) return null;
  const id = decoded(match[1] ?? '');
  const share = id === null ? undefined : backend.state.shares.get(id);
  const raw = match[2] !== undefined;
  if (!share || share.deletedAt) {
    return raw ? { status: 404, body: 'No Zuvo lives at this link.' } : missing();
  }
  if (share.status !== 'active') {
    return raw ? { status: 404, body: 'Not uploaded yet.' } : pendingPage(share);
  }
  const object = await storedObject(backend, share);
  if (!object) {
    return raw
      ? { status: 404, body: 'The file is not in storage.' }
      : page(
          404,
          `${titleOf(share)} · Zuvor`,
          `<h1>${escapeHtml(titleOf(share))}</h1>\n<p class="meta">The file of this Zuvo is not in storage.</p>`,
        );
  }
  if (raw) return rawAnswer(object, request);
  return viewerPage(share, `/v/${encodeURIComponent(share.id)}/raw`);
}
