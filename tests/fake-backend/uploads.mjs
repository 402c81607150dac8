// @ts-check
// The fake backend's upload endpoints: share creation and restart with a
// storage target, completion with the viewer address, thumbnails, voice
// notes, failed-thumbnail marks and the media description.
//
// Without object storage the targets are presigned PUTs to the fake itself
// (`/storage/<key>`). With `useObjectStorage(backend, await
// startObjectStorage())` they are presigned PUT URLs of a real
// S3-compatible server on 127.0.0.1 (the storage tests' s3rver fixture),
// so an upload lands in real storage and completion reads it back.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

/**
 * @typedef {object} ObjectStorage
 * @property {string} origin
 * @property {(key: string, contentType: string) => Promise<string>} presign
 * @property {(key: string) => Promise<{ bytes: Buffer, contentType: string | null } | null>} read
 * @property {(key: string) => Promise<{ size: number, contentType: string | null } | null>} head
 * @property {() => Promise<void>} close
 */

/**
 * @typedef {object} UploadRecords
 * @property {Array<{ shareId: string, variant: string, fmt: string | null, contentType: string, bytes: Buffer }>} thumbnails
 * @property {Array<{ shareId: string, durationMs: number, contentType: string, bytes: Buffer }>} voices
 * @property {Array<{ shareId: string, error: string }>} thumbnailFailures
 * @property {Array<{ shareId: string, note: string | null, contentType: string, bytes: Buffer, previous: Buffer | null }>} replacements
 */

/** @type {WeakMap<object, ObjectStorage>} */
const storageOf = new WeakMap();
/** @type {WeakMap<object, UploadRecords>} */
const recordsByState = new WeakMap();

/** What the upload endpoints received, per backend state. @param {any} backend @returns {UploadRecords} */
export function uploadRecords(backend) {
  let records = recordsByState.get(backend.state);
  if (!records) {
    records = {
      thumbnails: [],
      voices: [],
      thumbnailFailures: [],
      replacements: [],
    };
    recordsByState.set(backend.state, records);
  }
  return records;
}

/** @param {any} backend @param {ObjectStorage | null} storage */
export function useObjectStorage(backend, storage) {
  if (storage) storageOf.set(backend, storage);
  else storageOf.delete(backend);
}

/**
 * The stored object of a share: the bytes its completion kept, else the
 * object under its storage reference (read from object storage when the
 * backend has it, else from the fake's own presigned uploads), with its
 * content type; null when nothing is stored.
 * @param {any} backend @param {any} share
 * @returns {Promise<{ bytes: Buffer, contentType: string } | null>}
 */
export async function storedObject(backend, share) {
  const contentType = String(share.contentType ?? "application/octet-stream");
  if (share.stored) return { bytes: share.stored, contentType };
  const ref = share.storageRef;
  if (typeof ref !== "string" || ref === "") return null;
  const storage = storageOf.get(backend);
  if (!storage) {
    const bytes = backend.state.storage.get(ref);
    return bytes ? { bytes, contentType } : null;
  }
  const object = await storage.read(ref);
  if (!object) return null;
  return {
    bytes: object.bytes,
    contentType: object.contentType || contentType,
  };
}

const fixture = fileURLToPath(
  new URL("../storage/s3_fixture.mjs", import.meta.url),
);
const webDir = fileURLToPath(new URL("../../web/", import.meta.url));

/**
 * The storage tests' S3 fixture as a child process.
 * @returns {Promise<ObjectStorage>}
 */
export async function startObjectStorage() {
  const child = spawn(process.execPath, [fixture], {
    env: { ...process.env, ZUVOR_WEB_DIR: webDir },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({
    input: /** @type {import('node:stream').Readable} */ (child.stdout),
  });
  /** @type {Array<(line: string) => void>} */
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const first = JSON.parse(String(await next()));
  // One request at a time: the fixture answers in order.
  let queue = Promise.resolve();
  /** @param {Record<string, unknown>} request @returns {Promise<any>} */
  const ask = (request) => {
    const answer = queue.then(async () => {
      const line = next();
      /** @type {import('node:stream').Writable} */ (child.stdin).write(
        JSON.stringify(request) + "\n",
      );
      return JSON.parse(String(await line));
    });
    queue = answer.then(
      () => {},
      () => {},
    );
    return answer;
  };
  return {
    origin: `http://127.0.0.1:${first.port}`,
    async presign(key, contentType) {
      const answer = await ask({ op: "presign", key, contentType });
      if (answer.error) throw new Error(answer.error);
      return answer.url;
    },
    async read(key) {
      const answer = await ask({ op: "get", key });
      if (answer.error) return null;
      return {
        bytes: Buffer.from(answer.base64, "base64"),
        contentType: answer.contentType,
      };
    },
    async head(key) {
      const answer = await ask({ op: "head", key });
      if (answer.error) return null;
      return { size: Number(answer.size), contentType: answer.contentType };
    },
    close: () =>
      new Promise((resolve) => {
        child.once("exit", () => resolve());
        /** @type {import('node:stream').Writable} */ (child.stdin).end();
      }),
  };
}

// Stored objects up to this size are also kept in the share's record.
const kKeptAtHand_bytes = 1024 * 1024;

const ok = (/** @type {unknown} */ body, status = 200) => ({ status, body });
const invalid = (/** @type {string} */ message) => ({
  status: 400,
  body: { error: { message, code: "invalid" } },
});

/** @param {any} backend @param {string} shareId @param {string} contentType */
async function targetFor(backend, shareId, contentType) {
  const key = `${shareId}-${backend.state.nextId++}`;
  const storage = storageOf.get(backend);
  if (!storage) {
    return {
      kind: "presigned-put",
      url: `${backend.origin}/storage/${key}`,
      headers: { "content-type": contentType },
      storageRef: key,
    };
  }
  // The signature covers the content type: the upload must send exactly it.
  return {
    kind: "presigned-put",
    url: await storage.presign(key, contentType),
    headers: { "content-type": contentType },
    storageRef: key,
  };
}

/**
 * @param {any} backend @param {any} request @param {any} user
 * @returns {Promise<{ status: number, body?: unknown, bytes?: Buffer } | null>}
 */
export async function uploadRoutes(backend, request, user) {
  const { method, pathname } = request;
  const state = backend.state;
  const body = /** @type {Record<string, unknown>} */ (request.json ?? {});

  if (pathname === "/api/describe-media" && method === "POST") {
    if (!user.hasOpenAiKey) {
      return {
        status: 412,
        body: { error: { message: "No OpenAI key", code: "no_openai_key" } },
      };
    }
    return ok({
      title: "Described title",
      description: "Described description",
    });
  }

  const match = /^\/api\/shares(?:\/([^/]+)(?:\/(.+))?)?$/.exec(pathname);
  if (!match) return null;
  const id = match[1] === undefined ? undefined : decodeURIComponent(match[1]);
  const sub = match[2];

  if (id === undefined && method === "POST") {
    if (typeof body.contentType !== "string" || !(Number(body.sizeBytes) > 0)) {
      return invalid("contentType and sizeBytes are required");
    }
    const share = backend.addShare({
      ownerId: user.id,
      status: "pending",
      contentType: body.contentType,
      sizeBytes: body.sizeBytes,
      durationMs: body.durationMs ?? null,
      width: body.width ?? null,
      height: body.height ?? null,
      title: body.title ?? null,
      description: body.description ?? null,
    });
    return ok({
      shareId: share.id,
      upload: await targetFor(backend, share.id, body.contentType),
    });
  }
  if (id === undefined) return null;
  const share = state.shares.get(id);
  if (!share || share.ownerId !== user.id) return null;

  if (sub === "upload/start" && method === "POST") {
    const contentType = String(body.contentType ?? share.contentType);
    return ok({ upload: await targetFor(backend, share.id, contentType) });
  }
  if (sub === "complete" && method === "PATCH") {
    const storageRef = String(body.storageRef ?? "");
    const storage = storageOf.get(backend);
    // Object storage is asked whether the object is there, as a backend
    // does; the bytes of a small one are kept at hand (tests compare
    // them), a large one's are read from storage when asked for: a long
    // recording's read back here would make its completion wait on its
    // length, which no backend's does.
    let stored = state.storage.get(storageRef);
    if (storage) {
      const head = await storage.head(storageRef);
      stored = !head
        ? undefined
        : head.size <= kKeptAtHand_bytes
          ? ((await storage.read(storageRef))?.bytes ?? undefined)
          : null;
    }
    if (stored === undefined)
      return invalid(`nothing stored under ${storageRef}`);
    share.stored = stored;
    share.storageRef = storageRef;
    share.status = "active";
    share.etagVersion++;
    return ok({ storageRef, viewerUrl: `${backend.origin}/v/${share.id}` });
  }
  // A new file behind the same share: the one it replaces is kept as a
  // prior version.
  if (sub === "replace" && method === "POST") {
    if (typeof body.contentType !== "string" || !(Number(body.sizeBytes) > 0)) {
      return invalid("contentType and sizeBytes are required");
    }
    share.replacing = { contentType: body.contentType };
    return ok({ upload: await targetFor(backend, share.id, body.contentType) });
  }
  if (sub === "replace/complete" && method === "PATCH") {
    if (!share.replacing) return invalid("no replacement started");
    const storageRef = String(body.storageRef ?? "");
    const storage = storageOf.get(backend);
    const stored = storage
      ? ((await storage.read(storageRef))?.bytes ?? null)
      : state.storage.get(storageRef);
    if (!stored) return invalid(`nothing stored under ${storageRef}`);
    uploadRecords(backend).replacements.push({
      shareId: share.id,
      note: typeof body.note === "string" ? body.note : null,
      contentType: share.replacing.contentType,
      bytes: stored,
      previous: share.stored ?? null,
    });
    share.stored = stored;
    share.storageRef = storageRef;
    share.contentType = share.replacing.contentType;
    share.sizeBytes = stored.length;
    share.priorVersionCount = Number(share.priorVersionCount ?? 0) + 1;
    share.replacing = null;
    share.etagVersion++;
    return ok({ ok: true });
  }
  if (sub === "thumbnail" && method === "PUT") {
    const variant = String(request.query.variant ?? "");
    const fmt = request.query.fmt ?? null;
    if (variant !== "small-v2" && variant !== "waveform-v2")
      return invalid("unknown variant");
    if (request.body.length === 0) return invalid("empty thumbnail");
    uploadRecords(backend).thumbnails.push({
      shareId: share.id,
      variant,
      fmt,
      contentType: String(request.headers["content-type"] ?? ""),
      bytes: request.body,
    });
    if (fmt === null) {
      share.hasThumbnail = true;
      share.thumbnailSizeClass = variant;
      share.etagVersion++;
    }
    return ok({ ok: true });
  }
  if (sub === "voice" && method === "POST") {
    uploadRecords(backend).voices.push({
      shareId: share.id,
      durationMs: Number(request.query.duration ?? 0),
      contentType: String(request.headers["content-type"] ?? ""),
      bytes: request.body,
    });
    share.hasVoice = true;
    share.voiceDurationMs = Number(request.query.duration ?? 0);
    return ok({ ok: true });
  }
  if (sub === "thumbnail-failed" && method === "POST") {
    uploadRecords(backend).thumbnailFailures.push({
      shareId: share.id,
      error: String(body.error ?? ""),
    });
    return { status: 204 };
  }
  return null;
}
