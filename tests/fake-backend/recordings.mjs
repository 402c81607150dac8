// @ts-check
// The fake backend's recording endpoints: the draft a screen recording
// creates when it starts, and what the page attaches to a recording
// (extracted audio, transcript chunks, the camera track, keyframes, the
// missing-audio mark, the segmented completion); uploads.mjs has the
// share's upload and its thumbnails. Attachments are kept per share so
// that tests can read what arrived: `attachmentsOf(backend, shareId)`.

/** @typedef {{ kind: string, query: Record<string, string>, contentType: string, bytes: Buffer }} Attachment */

/** @type {WeakMap<object, Map<string, Attachment[]>>} */
const attachmentsByState = new WeakMap();

/** @param {any} backend @param {string} shareId @returns {Attachment[]} */
export function attachmentsOf(backend, shareId) {
  let byShare = attachmentsByState.get(backend.state);
  if (!byShare) attachmentsByState.set(backend.state, (byShare = new Map()));
  let list = byShare.get(shareId);
  if (!list) byShare.set(shareId, (list = []));
  return list;
}

const ok = (/** @type {unknown} */ body, status = 200) => ({ status, body });

const attachmentKinds = new Set([
  "audio",
  "transcript-chunk",
  "cam",
  "keyframes",
  "audio-track-absent",
]);

/**
 * @param {any} backend
 * @param {any} request  the logged request
 * @param {{ id: string }} user
 * @returns {{ status: number, body?: unknown } | null}
 */
export function recordingRoutes(backend, request, user) {
  const { method, pathname } = request;
  if (pathname === "/api/shares/recording-drafts" && method === "POST") {
    const body = /** @type {Record<string, unknown>} */ (request.json ?? {});
    const share = backend.addShare({
      ownerId: user.id,
      status: "draft",
      contentType: String(body.contentType ?? "video/mp4"),
      title: typeof body.title === "string" ? body.title : null,
    });
    return ok({ shareId: share.id });
  }
  const match = /^\/api\/shares\/([^/]+)\/(.+)$/.exec(pathname);
  if (!match) return null;
  const share = backend.state.shares.get(decodeURIComponent(match[1] ?? ""));
  const sub = match[2] ?? "";
  if (!share || share.ownerId !== user.id) return null;
  if (sub === "complete-segmented" && method === "PATCH") {
    share.status = "active";
    share.durationMs = /** @type {{ durationMs?: number }} */ (
      request.json ?? {}
    ).durationMs;
    share.etagVersion++;
    return ok({ viewerUrl: `${backend.origin}/v/${share.id}` });
  }
  if (sub === "media-segments" && method === "DELETE") return { status: 204 };
  if (attachmentKinds.has(sub) && (method === "POST" || method === "PUT")) {
    attachmentsOf(backend, share.id).push({
      kind: sub,
      query: request.query,
      contentType: String(request.headers["content-type"] ?? ""),
      bytes: request.body ?? Buffer.alloc(0),
    });
    if (sub === "audio-track-absent") {
      share.audioTrack = "absent";
      share.etagVersion++;
    }
    if (sub === "keyframes") return ok({ inserted: countFrames(request.body) });
    return ok({ ok: true });
  }
  return null;
}

// The frame parts of a keyframe upload ("frame_<n>").
/** @param {Buffer | undefined} body */
function countFrames(body) {
  return (String(body ?? "").match(/name="frame_\d+"/g) ?? []).length;
}
