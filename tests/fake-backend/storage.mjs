// @ts-check
// The fake backend's storage connections, OpenAI key and problem reports:
// what the onboarding and connect-storage pages and the report dialog call.
//
// A Google Drive connection is made by visiting the consent address that
// GET /api/storage/connections/google/start answers (as the user's browser
// would), or with `connectStorage(backend, userId)` in-process.
// S3 credentials are checked by a few fixed rules so that tests can reach
// every answer: bucket "missing" → bucket_not_found, access key "bad" →
// bad_credentials, bucket "read-only" → no_write_access, endpoint host
// "unreachable.test" → network. OpenAI keys must start with "sk-".

/** @typedef {{ id: string, kind: string, displayName: string | null, revoked: boolean, createdAt: string }} Connection */

/** @type {WeakMap<object, Map<string, Connection[]>>} */
const connectionsByState = new WeakMap();
/** @type {WeakMap<object, unknown[]>} */
const reportsByState = new WeakMap();

/** @param {any} backend @param {string} userId @returns {Connection[]} */
export function connectionsOf(backend, userId) {
  let byUser = connectionsByState.get(backend.state);
  if (!byUser) connectionsByState.set(backend.state, (byUser = new Map()));
  let list = byUser.get(userId);
  if (!list) byUser.set(userId, (list = []));
  return list;
}

/** The problem reports posted so far. @param {any} backend @returns {unknown[]} */
export function reportsOf(backend) {
  let list = reportsByState.get(backend.state);
  if (!list) reportsByState.set(backend.state, (list = []));
  return list;
}

/**
 * @param {any} backend @param {string} userId
 * @param {{ kind?: string, displayName?: string | null, revoked?: boolean }} [fields]
 */
export function connectStorage(backend, userId, fields = {}) {
  const list = connectionsOf(backend, userId);
  const connection = {
    id: `conn_${backend.state.nextId++}`,
    kind: fields.kind ?? "google_drive",
    displayName: fields.displayName ?? null,
    revoked: fields.revoked ?? false,
    createdAt: new Date().toISOString(),
  };
  list.push(connection);
  const user = backend.state.users.get(userId);
  if (user && !connection.revoked) user.hasStorageConnection = true;
  return connection;
}

const ok = (/** @type {unknown} */ body, status = 200) => ({ status, body });
const refuse = (
  /** @type {number} */ status,
  /** @type {string} */ code,
  /** @type {string} */ message,
) => ({
  status,
  body: { error: { message, code } },
});

/**
 * The consent page the start address points at: no sign-in of its own,
 * the user id rides in `state` as the real flow's state parameter would.
 * @param {any} backend @param {any} request
 */
export function consentPage(backend, request) {
  if (request.method !== "GET" || request.pathname !== "/oauth/google/consent")
    return null;
  const userId = String(request.query.state ?? "");
  if (!backend.state.users.has(userId))
    return refuse(400, "bad_state", "Unknown state");
  connectStorage(backend, userId);
  return { status: 200, body: "Connected. You can close this window." };
}

/**
 * @param {any} backend @param {any} request @param {any} user
 * @returns {{ status: number, body?: unknown } | null}
 */
export function storageRoutes(backend, request, user) {
  const { method, pathname } = request;
  if (pathname === "/api/storage/connections" && method === "GET") {
    return ok(connectionsOf(backend, user.id));
  }
  if (
    pathname === "/api/storage/connections/google/start" &&
    method === "GET"
  ) {
    return ok({
      url: `${backend.origin}/oauth/google/consent?state=${encodeURIComponent(user.id)}`,
    });
  }
  if (pathname === "/api/storage/connections/s3" && method === "POST") {
    const body = /** @type {Record<string, unknown>} */ (request.json ?? {});
    const required = [
      "accessKeyId",
      "secretAccessKey",
      "endpoint",
      "region",
      "bucket",
    ];
    if (required.some((k) => typeof body[k] !== "string" || body[k] === "")) {
      return refuse(400, "invalid_request", "Missing S3 fields");
    }
    let host = "";
    try {
      host = new URL(String(body.endpoint)).hostname;
    } catch {
      return refuse(400, "invalid_request", "Bad endpoint");
    }
    if (host === "unreachable.test")
      return refuse(400, "network", "Endpoint unreachable");
    if (body.accessKeyId === "bad")
      return refuse(400, "bad_credentials", "Credentials rejected");
    if (body.bucket === "missing")
      return refuse(400, "bucket_not_found", "No such bucket");
    if (body.bucket === "read-only")
      return refuse(400, "no_write_access", "Write denied");
    const connection = connectStorage(backend, user.id, {
      kind: "s3",
      displayName:
        typeof body.displayName === "string" ? body.displayName : null,
    });
    return ok(connection);
  }
  if (pathname === "/api/user/openai-key" && method === "PUT") {
    const key = /** @type {{ key?: unknown }} */ (request.json ?? {}).key;
    if (typeof key !== "string" || !key.startsWith("sk-")) {
      return refuse(400, "invalid_key", "The key was rejected");
    }
    user.hasOpenAiKey = true;
    return ok({ ok: true });
  }
  if (pathname === "/api/feedback" && method === "POST") {
    const reports = reportsOf(backend);
    reports.push(request.json);
    return ok({ requestId: `fb_${reports.length}` });
  }
  return null;
}
