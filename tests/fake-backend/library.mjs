// @ts-check
// The fake backend's library reads: the first screen in one answer
// (bootstrap), the share list with its filters, cursor and limit, search
// with speaker mentions, the shares others shared with the user
// (viewed-by-me), topics with their share counts, the archive switch
// (`archivedAt`), the AI key status, and the preview images of a share
// link (`/v/<id>/thumb`, with cache headers, for the owner's token or a
// recipient's), the voice note of a share link (`/v/<id>/voice`), and the
// dismissal of a suggested topic. Owner tokens are shaped like the backend's: a JWT whose
// payload carries the share id and an expiry `exp` in seconds.
//
// Test controls: `seedLibrary(backend, userId, options)` in process, or
// POST /__fake/library/seed {userId, count, contentType?, color?,
// hoursApart?, topics?, processing?, pageSize?} over HTTP, makes N shares
// with stored thumbnails, finished unless `processing` (their description
// still pending, so the library watches them); `pageSize` makes every list
// page hold at least that many (a test of a library with many cards loaded
// starts with all of them); POST /__fake/library/viewed {userId, items} sets the
// shared-with-me list; GET /__fake/library/thumb-requests counts the
// thumbnail reads so far; POST /__fake/library/topics {userId, topics:
// [{name, pinned?, on?, suggestedOn?}]} makes topics of the user, confirmed
// on the shares `on` and suggested on `suggestedOn` (share ids); POST
// /__fake/library/hold {method?, pattern, times?} keeps the next `times`
// (1) requests whose path with its query matches `pattern` waiting,
// unanswered, until POST /__fake/library/release lets them go on (a
// capture held where the user can act on it, for as long as the test needs).
import { deflateSync } from "node:zlib";
import { uploadRecords } from "./uploads.mjs";
import { shareRecord } from "./server.mjs";

/** @typedef {import('./server.mjs').FakeBackend} FakeBackend */
/** @typedef {import('./server.mjs').LoggedRequest} LoggedRequest */
/** @typedef {import('./server.mjs').Answer} Answer */
/** @typedef {import('./server.mjs').Share} Share */

// An owner token is good for an hour, as the backend's; one with less
// than five minutes left is replaced when the share is read again.
const kOwnerToken_s = 3600;
const kOwnerTokenRenew_s = 300;
// The list's page when the caller names no limit, and the most it serves.
const kDefaultLimit = 50;
const kMaxLimit = 200;
// Preview addresses carry the content version, so an answer never goes
// stale: the browser may keep it for a year.
const kThumbCacheControl = "private, max-age=31536000, immutable";
// The seeded previews' size: the cards' 480 × 300.
const kThumbWidth_px = 480;
const kThumbHeight_px = 300;

/**
 * @typedef {object} LibraryState
 * @property {Map<string, Array<Record<string, unknown>>>} viewed  user id → shared-with-me items
 * @property {Map<string, Buffer>} thumbs                          share id → a seeded preview (PNG)
 * @property {number} thumbReads                                   answered thumbnail reads
 * @property {string | null} linkOrigin                            where share links point (the backend's own origin when null)
 * @property {number} pageSize                                     the least a list page holds (0: as asked)
 * @property {Array<{ method: string | null, pattern: RegExp, times: number }>} holds  requests to keep waiting
 * @property {Array<() => void>} held                             the waiting requests' go-aheads
 */

/** @type {WeakMap<object, LibraryState>} */
const libraryByState = new WeakMap();

/** @param {FakeBackend} backend @returns {LibraryState} */
export function libraryState(backend) {
  let state = libraryByState.get(backend.state);
  if (!state) {
    state = {
      viewed: new Map(),
      thumbs: new Map(),
      thumbReads: 0,
      linkOrigin: null,
      pageSize: 0,
      holds: [],
      held: [],
    };
    libraryByState.set(backend.state, state);
  }
  return state;
}

const ok = (/** @type {unknown} */ body, status = 200) => ({ status, body });
const notFound = () => ({
  status: 404,
  body: { error: { message: "Not found", code: "not_found" } },
});

/**
 * Share links of the listed shares point at this origin: a browser test
 * whose page reaches the backend under another name (a routed origin) sets
 * it to that name.
 * @param {FakeBackend} backend @param {string | null} origin
 */
export function useLinkOrigin(backend, origin) {
  libraryState(backend).linkOrigin = origin;
}

/** @param {unknown} value */
const base64url = (value) =>
  Buffer.from(JSON.stringify(value)).toString("base64url");

/** The payload of a JWT-shaped token, or null. @param {unknown} token */
export function tokenPayload(token) {
  const part = String(token ?? "").split(".")[1];
  if (!part) return null;
  try {
    return /** @type {Record<string, unknown>} */ (
      JSON.parse(Buffer.from(part, "base64url").toString("utf8"))
    );
  } catch {
    return null;
  }
}

/**
 * The share's owner token, made (or renewed) when it has none in the JWT
 * shape or it runs out soon; the content and thumbnail reads check it.
 * @param {Share} share
 */
function ownerTokenOf(share) {
  const now_s = Math.floor(Date.now() / 1000);
  const exp = Number(tokenPayload(share.ownerToken)?.exp);
  if (!(exp - now_s > kOwnerTokenRenew_s)) {
    share.ownerToken =
      `${base64url({ alg: "none", typ: "JWT" })}.` +
      `${base64url({ sid: share.id, kind: "owner", exp: now_s + kOwnerToken_s })}.ot`;
  }
  return String(share.ownerToken);
}

/** @param {FakeBackend} backend */
const linkOrigin = (backend) =>
  libraryState(backend).linkOrigin ?? backend.origin;

/** @param {FakeBackend} backend @param {LoggedRequest} request */
function userOf(backend, request) {
  const match = /^Bearer (.+)$/.exec(
    String(request.headers.authorization ?? ""),
  );
  const id = match ? backend.state.tokens.get(match[1] ?? "") : undefined;
  return id ? (backend.state.users.get(id) ?? null) : null;
}

/** The share as the list answers it. @param {Share} share @param {string} origin */
export function listedShare(share, origin) {
  ownerTokenOf(share);
  const { speakers: _speakers, ...record } =
    /** @type {Record<string, unknown>} */ (shareRecord(share, origin));
  return {
    ...record,
    pinnedTopicIds: Array.isArray(share.pinnedTopicIds)
      ? share.pinnedTopicIds
      : [],
  };
}

/** @param {unknown} type */
function kindOf(type) {
  const text = String(type ?? "");
  if (text.startsWith("image/")) return "images";
  if (text.startsWith("video/")) return "videos";
  if (text.startsWith("audio/")) return "audio";
  return "documents";
}

/** Newest first, as the backend lists them. @param {Share} a @param {Share} b */
const newestFirst = (a, b) =>
  String(b.createdAt).localeCompare(String(a.createdAt));

/** @param {LoggedRequest} request */
function topicsAsked(request) {
  const url = new URL(request.path, "http://fake");
  return url.searchParams.getAll("topic").filter(Boolean);
}

/**
 * One page of the user's shares for the list's filters.
 * @param {FakeBackend} backend @param {LoggedRequest} request @param {string} userId
 */
function sharePage(backend, request, userId) {
  const q = request.query;
  const topics = topicsAsked(request);
  const all = [...backend.state.shares.values()]
    .filter((s) => s.ownerId === userId && s.status !== "draft")
    .filter((s) =>
      q.trash === "true"
        ? Boolean(s.deletedAt)
        : !s.deletedAt && (q.archived === "true") === Boolean(s.archivedAt),
    )
    .filter((s) => !q.kind || kindOf(s.contentType) === q.kind)
    .filter(
      (s) =>
        topics.length === 0 ||
        (Array.isArray(s.pinnedTopicIds) &&
          s.pinnedTopicIds.some((id) => topics.includes(String(id)))),
    )
    .sort(newestFirst);
  const offset = Math.max(
    0,
    Number(Buffer.from(String(q.cursor ?? ""), "base64url").toString() || 0) ||
      0,
  );
  const asked = Number(q.limit);
  const served =
    Number.isInteger(asked) && asked > 0
      ? Math.min(asked, kMaxLimit)
      : kDefaultLimit;
  const limit = Math.max(served, libraryState(backend).pageSize);
  const slice = all.slice(offset, offset + limit);
  const hasMore = offset + limit < all.length;
  return {
    items: slice.map((s) => listedShare(s, linkOrigin(backend))),
    nextCursor: hasMore
      ? Buffer.from(String(offset + limit)).toString("base64url")
      : null,
    hasMore,
  };
}

/** @param {FakeBackend} backend @param {string} userId */
function topicsOf(backend, userId) {
  const shares = [...backend.state.shares.values()].filter(
    (s) => s.ownerId === userId && !s.deletedAt,
  );
  return [...backend.state.topics.values()]
    .filter((t) => t.ownerId === userId)
    .map((t) => ({
      id: t.id,
      name: t.name,
      pinned: t.pinned,
      shareCount: shares.filter(
        (s) => Array.isArray(s.topicIds) && s.topicIds.includes(t.id),
      ).length,
    }));
}

/** @param {FakeBackend} backend @param {string} userId */
function countsOf(backend, userId) {
  const all = [...backend.state.shares.values()].filter(
    (s) => s.ownerId === userId,
  );
  return {
    archived: all.filter((s) => s.archivedAt && !s.deletedAt).length,
    trash: all.filter((s) => s.deletedAt).length,
  };
}

/**
 * The user's storage connections for the bootstrap: a user whose storage
 * the test marked connected without a record gets one, as the backend
 * always has a record behind that flag.
 * @param {import('./server.mjs').User} user
 */
function connectionsFor(user) {
  return user.hasStorageConnection
    ? [
        {
          id: `conn_${user.id}`,
          provider: "google_drive",
          externalAccountId: user.email,
          isActive: true,
          revoked: false,
          createdAt: new Date(0).toISOString(),
        },
      ]
    : [];
}

/** Words of the search text that a share's texts hold. @param {Share} share @param {string} q */
function searchScore(share, q) {
  const words = q.toLowerCase().split(/\s+/).filter(Boolean);
  const fields = [
    share.title,
    share.description,
    typeof share.transcript === "string"
      ? share.transcript
      : JSON.stringify(share.transcript ?? ""),
  ].map((f) => String(f ?? "").toLowerCase());
  let score = 0;
  for (const word of words) {
    if (fields[0]?.includes(word)) score += 3;
    if (fields[1]?.includes(word)) score += 2;
    if (fields[2]?.includes(word)) score += 1;
  }
  return score;
}

/** @param {FakeBackend} backend @param {LoggedRequest} request @param {string} userId */
function search(backend, request, userId) {
  const url = new URL(request.path, "http://fake");
  const q = String(url.searchParams.get("q") ?? "").trim();
  const speakers = url.searchParams
    .getAll("speaker")
    .map((s) => s.toLowerCase());
  const includeArchived = url.searchParams.get("includeArchived") === "true";
  const asked = Number(url.searchParams.get("limit"));
  const limit = Number.isInteger(asked) && asked > 0 ? asked : kDefaultLimit;
  const ranked = [...backend.state.shares.values()]
    .filter(
      (s) =>
        s.ownerId === userId &&
        !s.deletedAt &&
        (includeArchived || !s.archivedAt),
    )
    .filter(
      (s) =>
        speakers.length === 0 ||
        (Array.isArray(s.speakers) &&
          s.speakers.some((name) =>
            speakers.includes(String(name).toLowerCase()),
          )),
    )
    .map((s) => ({ share: s, score: searchScore(s, q) }))
    .filter((r) => r.score > 0)
    .sort((a, b) => b.score - a.score || newestFirst(a.share, b.share))
    .slice(0, limit);
  return ok({
    zuvos: ranked.map((r) => ({ id: r.share.id, score: r.score })),
    mode: "keyword",
  });
}

/**
 * A preview read: the owner's token (or a recipient's) opens it; the
 * stored thumbnail, else the seeded picture, with cache headers.
 * @param {FakeBackend} backend @param {LoggedRequest} request @param {string} id
 * @returns {Answer}
 */
function thumb(backend, request, id) {
  const share = backend.state.shares.get(id);
  if (!share || share.deletedAt) return notFound();
  const owner =
    request.query.ot !== undefined && request.query.ot === share.ownerToken;
  const recipient =
    request.query.rt !== undefined && request.query.rt === share.recipientToken;
  if (!owner && !recipient)
    return {
      status: 403,
      body: { error: { message: "Forbidden", code: "forbidden" } },
    };
  const variant = String(
    request.query.vt ?? share.thumbnailSizeClass ?? "small-v2",
  );
  const uploaded = uploadRecords(backend)
    .thumbnails.filter(
      (t) => t.shareId === id && t.fmt === null && t.variant === variant,
    )
    .at(-1);
  const bytes = uploaded?.bytes ?? libraryState(backend).thumbs.get(id);
  if (!bytes) return notFound();
  libraryState(backend).thumbReads++;
  return {
    status: 200,
    bytes,
    headers: {
      "content-type": uploaded?.contentType || "image/png",
      "cache-control": kThumbCacheControl,
      "x-content-type-options": "nosniff",
    },
  };
}

/**
 * Waits while the request is one a test holds (POST /__fake/library/hold),
 * until it is released; at once for every other request.
 * @param {FakeBackend} backend @param {LoggedRequest} request
 * @returns {Promise<void>}
 */
export function heldRequest(backend, request) {
  const state = libraryState(backend);
  const hold = state.holds.find(
    (h) =>
      h.times > 0 &&
      (h.method === null || h.method === request.method) &&
      h.pattern.test(request.path),
  );
  if (!hold) return Promise.resolve();
  hold.times--;
  state.holds = state.holds.filter((h) => h.times > 0);
  return new Promise((resolve) => state.held.push(resolve));
}

/**
 * The library's routes, tried before the built-in endpoints: null for
 * every request that is not one of them.
 * @param {FakeBackend} backend @param {LoggedRequest} request
 * @returns {Answer | null}
 */
export function libraryRoutes(backend, request) {
  const { method, pathname } = request;
  if (pathname.startsWith("/__fake/library/")) return control(backend, request);
  const thumbPath = /^\/v\/([^/]+)\/thumb$/.exec(pathname);
  if (thumbPath && method === "GET")
    return thumb(backend, request, decodeURIComponent(thumbPath[1] ?? ""));
  const voicePath = /^\/v\/([^/]+)\/voice$/.exec(pathname);
  if (voicePath && method === "GET") {
    const share = backend.state.shares.get(
      decodeURIComponent(voicePath[1] ?? ""),
    );
    if (!share || request.query.ot !== share.ownerToken) return notFound();
    const voice = uploadRecords(backend)
      .voices.filter((v) => v.shareId === share.id)
      .at(-1);
    if (!voice) return notFound();
    return {
      status: 200,
      bytes: voice.bytes,
      headers: { "content-type": voice.contentType },
    };
  }
  if (!pathname.startsWith("/api/")) return null;
  const user = userOf(backend, request);
  if (!user) return null;

  if (pathname === "/api/library/bootstrap" && method === "GET") {
    const topics = topicsOf(backend, user.id);
    return ok({
      connections: connectionsFor(user),
      page: sharePage(backend, request, user.id),
      topics:
        request.query.allTopics === "false"
          ? topics.filter((t) => t.pinned)
          : topics,
      counts: countsOf(backend, user.id),
    });
  }
  if (pathname === "/api/shares" && method === "GET") {
    const page = sharePage(backend, request, user.id);
    return ok({
      shares: page.items,
      nextCursor: page.nextCursor,
      hasMore: page.hasMore,
    });
  }
  if (pathname === "/api/zuvos/search" && method === "GET")
    return search(backend, request, user.id);
  if (pathname === "/api/shares/viewed-by-me" && method === "GET") {
    return ok(libraryState(backend).viewed.get(user.id) ?? []);
  }
  if (pathname === "/api/user/openai-key/status" && method === "GET") {
    return ok({
      hasKey: user.hasOpenAiKey,
      valid: user.hasOpenAiKey ? true : null,
      error: null,
    });
  }
  if (
    (pathname === "/api/topics" || pathname === "/api/topics/all") &&
    method === "GET"
  ) {
    return ok(topicsOf(backend, user.id));
  }
  const suggestion =
    /^\/api\/shares\/([^/]+)\/topic-suggestions\/([^/]+)$/.exec(pathname);
  if (suggestion && method === "DELETE") {
    const share = backend.state.shares.get(
      decodeURIComponent(suggestion[1] ?? ""),
    );
    if (!share || share.ownerId !== user.id) return notFound();
    const topicId = decodeURIComponent(suggestion[2] ?? "");
    const pinned = Array.isArray(share.pinnedTopicIds)
      ? share.pinnedTopicIds
      : [];
    if (
      !Array.isArray(share.topicIds) ||
      !share.topicIds.includes(topicId) ||
      pinned.includes(topicId)
    )
      return notFound();
    share.topicIds = share.topicIds.filter((id) => id !== topicId);
    share.etagVersion++;
    return { status: 204 };
  }
  const one = /^\/api\/shares\/([^/]+)(\/topics)?$/.exec(pathname);
  const share = one
    ? backend.state.shares.get(decodeURIComponent(one[1] ?? ""))
    : undefined;
  if (!one || !share || share.ownerId !== user.id) return null;
  if (one[2] === undefined && method === "GET")
    return ok(listedShare(share, linkOrigin(backend)));
  if (one[2] === undefined && method === "PATCH") {
    const { archived, ...rest } = /** @type {Record<string, unknown>} */ (
      request.json ?? {}
    );
    if (archived !== undefined)
      share.archivedAt = archived ? new Date().toISOString() : null;
    Object.assign(share, rest);
    share.etagVersion++;
    return ok(listedShare(share, linkOrigin(backend)));
  }
  if (one[2] === "/topics" && method === "PUT") {
    const ids = /** @type {{ topicIds?: unknown }} */ (request.json ?? {})
      .topicIds;
    const pinned = Array.isArray(ids) ? ids.map(String) : [];
    share.pinnedTopicIds = pinned;
    const all = Array.isArray(share.topicIds) ? share.topicIds.map(String) : [];
    share.topicIds = [...new Set([...pinned, ...all])];
    share.etagVersion++;
    return ok(listedShare(share, linkOrigin(backend)));
  }
  return null;
}

// CRC-32 of PNG chunks (ISO 3309).
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
/** @param {Buffer} bytes */
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = (crcTable[(c ^ b) & 0xff] ?? 0) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** @param {string} type @param {Buffer} data */
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * A picture of one colour with a lighter band across its middle, as PNG.
 * @param {[number, number, number]} rgb @param {number} [width] @param {number} [height]
 */
export function solidPng(
  rgb,
  width = kThumbWidth_px,
  height = kThumbHeight_px,
) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const row = Buffer.alloc(1 + width * 3);
  const band = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) {
    row.set(rgb, 1 + x * 3);
    band.set(
      rgb.map((v) => Math.min(255, v + 60)),
      1 + x * 3,
    );
  }
  const rows = [];
  for (let y = 0; y < height; y++)
    rows.push(Math.abs(y - height / 2) < height / 10 ? band : row);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** @param {string} hex */
function rgbOf(hex) {
  const match = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!match) return null;
  return /** @type {[number, number, number]} */ (
    match.slice(1).map((h) => parseInt(h, 16))
  );
}

/**
 * Makes `count` finished shares of the user, one every `hoursApart` hours
 * back from now, each with a stored preview picture (one colour for all
 * when `color` is given, else a colour of its own); with `processing` their
 * description is still pending and their processing not done.
 * @param {FakeBackend} backend @param {string} userId
 * @param {{ count?: number, contentType?: string, color?: string, hoursApart?: number, topics?: string[], titlePrefix?: string, processing?: boolean }} [options]
 * @returns {string[]} the new share ids, newest first
 */
export function seedLibrary(backend, userId, options = {}) {
  const count = Math.max(0, Math.min(5000, Number(options.count ?? 0) || 0));
  const hoursApart = Number(options.hoursApart ?? 1);
  const fixed = options.color ? rgbOf(options.color) : null;
  const ids = [];
  const now = Date.now();
  for (let i = 0; i < count; i++) {
    /** @type {[number, number, number]} */
    const rgb = fixed ?? [
      40 + ((i * 53) % 180),
      60 + ((i * 97) % 160),
      200 - ((i * 31) % 150),
    ];
    const share = backend.addShare({
      ownerId: userId,
      contentType: options.contentType ?? "image/png",
      title: `${options.titlePrefix ?? "Seeded zuvo"} ${i + 1}`,
      createdAt: new Date(now - i * hoursApart * 3_600_000).toISOString(),
      hasThumbnail: true,
      thumbnailSizeClass: "small-v2",
      descriptionStatus: options.processing ? "pending" : "ready",
      topicIds: options.topics ?? [],
      pinnedTopicIds: options.topics ?? [],
      snapshot: {
        processingDone: !options.processing,
        processingFailed: false,
      },
    });
    libraryState(backend).thumbs.set(share.id, solidPng(rgb));
    ids.push(share.id);
  }
  return ids;
}

/**
 * Makes topics of the user, each confirmed on the shares of `on` and
 * suggested (in `topicIds` only) on those of `suggestedOn`.
 * @param {FakeBackend} backend @param {string} userId
 * @param {Array<{ name?: unknown, pinned?: unknown, on?: unknown, suggestedOn?: unknown }>} topics
 * @returns {string[]} the new topic ids, in the order given
 */
export function addTopics(backend, userId, topics) {
  const state = backend.state;
  const idsOf = (/** @type {unknown} */ list) =>
    Array.isArray(list) ? list.map(String) : [];
  return topics.map((wanted) => {
    const topic = {
      id: `topic_${state.nextId++}`,
      ownerId: userId,
      name: String(wanted.name ?? ""),
      pinned: Boolean(wanted.pinned),
    };
    state.topics.set(topic.id, topic);
    const on = idsOf(wanted.on);
    for (const shareId of [...on, ...idsOf(wanted.suggestedOn)]) {
      const share = state.shares.get(shareId);
      if (!share || share.ownerId !== userId) continue;
      const all = Array.isArray(share.topicIds) ? share.topicIds : [];
      share.topicIds = [...new Set([...all, topic.id])];
      if (on.includes(shareId)) {
        const pinned = Array.isArray(share.pinnedTopicIds)
          ? share.pinnedTopicIds
          : [];
        share.pinnedTopicIds = [...new Set([...pinned, topic.id])];
      }
      share.etagVersion++;
    }
    return topic.id;
  });
}

/** @param {FakeBackend} backend @param {LoggedRequest} request @returns {Answer} */
function control(backend, request) {
  const body = /** @type {Record<string, any>} */ (request.json ?? {});
  switch (`${request.method} ${request.pathname}`) {
    case "POST /__fake/library/seed":
      if (typeof body.userId !== "string")
        return ok({ error: "userId is required" }, 400);
      if (Number.isInteger(body.pageSize) && body.pageSize >= 0)
        libraryState(backend).pageSize = Math.min(5000, body.pageSize);
      return ok({ ids: seedLibrary(backend, body.userId, body) });
    case "POST /__fake/library/viewed":
      if (typeof body.userId !== "string" || !Array.isArray(body.items)) {
        return ok({ error: "userId and items are required" }, 400);
      }
      libraryState(backend).viewed.set(body.userId, body.items);
      return ok({ ok: true });
    case "GET /__fake/library/thumb-requests":
      return ok({ count: libraryState(backend).thumbReads });
    case "POST /__fake/library/topics":
      if (typeof body.userId !== "string" || !Array.isArray(body.topics))
        return ok({ error: "userId and topics are required" }, 400);
      return ok({ ids: addTopics(backend, body.userId, body.topics) });
    case "POST /__fake/library/hold": {
      if (typeof body.pattern !== "string")
        return ok({ error: "pattern is required" }, 400);
      const times =
        Number.isInteger(body.times) && body.times > 0 ? body.times : 1;
      libraryState(backend).holds.push({
        method:
          typeof body.method === "string" ? body.method.toUpperCase() : null,
        pattern: new RegExp(body.pattern),
        times,
      });
      return ok({ ok: true });
    }
    case "POST /__fake/library/release": {
      const state = libraryState(backend);
      const waiting = state.held.splice(0);
      state.holds = [];
      for (const go of waiting) go();
      return ok({ released: waiting.length });
    }
    default:
      return notFound();
  }
}
