// @ts-check
// A stand-in for the maker's REST backend, for tests: Node's http on
// 127.0.0.1, all state in memory, a log of every request, and switches
// that make chosen requests fail, wait or lose their connection.
//
// In-process use (the browser tests):
//   const backend = await startFakeBackend();
//   const token = backend.signIn({ id: 'user_1', email: 'a@example.test' });
//   ... backend.requests, backend.fault({ path: '/api/user/me', status: 500 }) ...
//   await backend.close();
// Out of process (the program's tests): see main.mjs and the /__fake/
// control paths below.
import { createServer } from 'node:http';
import { authControl, authControls, authEndpoint } from './auth.mjs';
import { recordingRoutes } from './recordings.mjs';
import { dictationRoutes } from './dictation.mjs';
import { heldRequest, libraryRoutes } from './library.mjs';
import { consentPage, storageRoutes } from './storage.mjs';
import { updateRoutes } from './updates.mjs';
import { storedObject, uploadRoutes } from './uploads.mjs';
import { viewerRoutes } from './viewer.mjs';

/**
 * @typedef {object} LoggedRequest
 * @property {string} method
 * @property {string} path            path and query as requested
 * @property {string} pathname
 * @property {Record<string, string>} query
 * @property {import('node:http').IncomingHttpHeaders} headers
 * @property {Buffer} body
 * @property {string} text            the body as UTF-8
 * @property {unknown} json           the body parsed, or undefined
 * @property {number} at              milliseconds since the server started
 */

/**
 * @typedef {object} Fault
 * @property {string} [method]
 * @property {string | RegExp} path    a pathname, or a pattern tried on path and query
 * @property {number} [status]         answer with this status instead
 * @property {unknown} [body]          the answer's JSON body (a string goes as it is)
 * @property {Record<string, string>} [headers]
 * @property {number} [delayMs]        wait this long first
 * @property {boolean} [reset]         drop the connection without an answer
 * @property {number} [times]          apply to this many requests, then stop
 */

/**
 * @typedef {object} Answer
 * @property {number} status
 * @property {unknown} [body]
 * @property {Record<string, string>} [headers]
 * @property {Buffer} [bytes]
 */

/** @typedef {(request: LoggedRequest, backend: FakeBackend) => Answer | null | Promise<Answer | null>} Route */

/**
 * @typedef {object} StatusStreamPlan
 * @property {number} firstEventDelayMs  wait before the first event
 * @property {boolean} holdOpen          keep the stream open after the last event
 */

/**
 * @typedef {object} FakeBackend
 * @property {string} origin
 * @property {number} port
 * @property {LoggedRequest[]} requests
 * @property {Route[]} routes            tried before the built-in endpoints
 * @property {Array<(request: LoggedRequest) => void>} onAnswered  called after each request is answered
 * @property {Fault[]} faults
 * @property {State} state
 * @property {StatusStreamPlan} statusStream
 * @property {(user: Partial<User> & { id: string }, token?: string) => string} signIn  the user's record, and a token that stands for it
 * @property {(token: string) => void} revoke
 * @property {(fault: Fault) => void} fault
 * @property {(share: Partial<Share> & { ownerId: string }) => Share} addShare
 * @property {(id: string, snapshot: Record<string, unknown>) => void} setProcessing
 * @property {(match?: { method?: string, path?: string | RegExp }) => LoggedRequest[]} seen
 * @property {() => void} reset
 * @property {() => Promise<void>} close
 * @property {() => Promise<void>} pause   stops listening (connections are refused), state kept
 * @property {() => Promise<void>} resume  listens again on the same port
 * @property {import('./auth.mjs').AuthControls} auth  the account endpoints' tokens (auth.mjs)
 */

/**
 * @typedef {object} User
 * @property {string} id
 * @property {string} email
 * @property {string | null} displayName
 * @property {string | null} avatarUrl
 * @property {boolean} hasOpenAiKey
 * @property {boolean} hasStorageConnection
 * @property {string | null} preferredTimezone
 * @property {Record<string, { osNotif: boolean, email: boolean }>} notificationPrefs
 * @property {string} role
 * @property {unknown} shareDefaults
 * @property {string | null} transcriptionLanguage
 * @property {'light' | 'dark' | 'auto'} theme
 */

/** @typedef {Record<string, unknown> & { id: string, ownerId: string, etagVersion: number, snapshot: Record<string, unknown>, stored: Buffer | null }} Share */

/**
 * @typedef {object} State
 * @property {Map<string, User>} users
 * @property {Map<string, string>} tokens      token → user id
 * @property {Map<string, Share>} shares
 * @property {Map<string, { id: string, ownerId: string, name: string, pinned: boolean }>} topics
 * @property {Map<string, Record<string, unknown> & { id: string, ownerId: string }>} notifications
 * @property {Map<string, Buffer>} storage     presigned-upload key → bytes
 * @property {number} nextId
 */

/** @returns {State} */
function emptyState() {
  return {
    users: new Map(),
    tokens: new Map(),
    shares: new Map(),
    topics: new Map(),
    notifications: new Map(),
    storage: new Map(),
    nextId: 1,
  };
}

const defaultPrefs = () => ({
  comment: { osNotif: true, email: true },
  link_open: { osNotif: true, email: false },
  share_view: { osNotif: false, email: false },
});

/**
 * A token shaped like the backend's: three dot-separated parts, the middle
 * one a URL-safe Base64 JSON payload whose `sub` is the user id.
 * @param {string} sub
 * @param {number} serial
 */
export function makeToken(sub, serial) {
  const part = (/** @type {unknown} */ value) =>
    Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub, n: serial })}.fake`;
}

/** @param {import('node:http').IncomingMessage} req */
function readBody(req) {
  return new Promise((resolve, reject) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** @param {Fault} fault @param {LoggedRequest} request */
function faultMatches(fault, request) {
  if (fault.method && fault.method.toUpperCase() !== request.method) return false;
  if (typeof fault.path === 'string') return fault.path === request.pathname;
  return fault.path.test(request.path);
}

/** @param {Record<string, unknown>} share @param {string} origin */
export function shareRecord(share, origin) {
  const {
    ownerId: _owner,
    etagVersion: _etag,
    snapshot: _snapshot,
    stored: _stored,
    replacing: _replacing,
    ...record
  } = share;
  return { ...record, viewerUrl: `${origin}/v/${share.id}` };
}

/**
 * @param {{ port?: number }} [options]
 * @returns {Promise<FakeBackend>}
 */
export async function startFakeBackend(options = {}) {
  const started = Date.now();
  /** @type {Set<import('node:net').Socket>} */
  const sockets = new Set();
  /** @type {FakeBackend} */
  const backend = {
    origin: '',
    port: 0,
    requests: [],
    routes: [],
    onAnswered: [],
    faults: [],
    state: emptyState(),
    statusStream: { firstEventDelayMs: 0, holdOpen: false },
    signIn(user, fixedToken) {
      const state = backend.state;
      const existing = state.users.get(user.id);
      state.users.set(user.id, {
        email: `${user.id}@example.test`,
        displayName: null,
        avatarUrl: null,
        hasOpenAiKey: false,
        hasStorageConnection: true,
        preferredTimezone: null,
        notificationPrefs: defaultPrefs(),
        role: 'user',
        shareDefaults: {},
        transcriptionLanguage: null,
        theme: 'auto',
        ...existing,
        ...user,
      });
      const token = fixedToken ?? makeToken(user.id, state.nextId++);
      state.tokens.set(token, user.id);
      return token;
    },
    revoke(token) {
      backend.state.tokens.delete(token);
    },
    fault(fault) {
      backend.faults.push({ times: Infinity, ...fault });
    },
    addShare(fields) {
      const state = backend.state;
      const id = String(fields.id ?? `share_${state.nextId++}`);
      /** @type {Share} */
      const share = {
        contentType: 'video/mp4',
        sizeBytes: 1,
        durationMs: null,
        title: null,
        status: 'active',
        viewCount: 0,
        openCount: 0,
        createdAt: new Date().toISOString(),
        lastCommentAt: null,
        commentsEnabled: true,
        allowAnonComments: false,
        notifyOnView: false,
        commentCount: 0,
        transcript: null,
        transcriptStatus: 'none',
        transcriptError: null,
        description: null,
        descriptionStatus: 'none',
        audioTrack: 'unknown',
        archivedAt: null,
        deletedAt: null,
        topicIds: [],
        priorVersionCount: 0,
        hasThumbnail: false,
        thumbnailSizeClass: null,
        fileStatus: 'ok',
        hasVoice: false,
        voiceDurationMs: null,
        hasCam: false,
        camOffsetMs: null,
        ownerToken: `ot_${id}`,
        etagVersion: 1,
        snapshot: { processingDone: false, processingFailed: false },
        stored: null,
        ...fields,
        id,
      };
      state.shares.set(id, share);
      return share;
    },
    setProcessing(id, snapshot) {
      const share = backend.state.shares.get(id);
      if (!share) throw new Error(`fake backend: no share ${id}`);
      share.snapshot = { ...share.snapshot, ...snapshot };
      share.etagVersion++;
    },
    seen(match = {}) {
      return backend.requests.filter(
        (r) =>
          r.pathname.startsWith('/__fake/') === false &&
          (!match.method || r.method === match.method.toUpperCase()) &&
          (match.path === undefined ||
            (typeof match.path === 'string' ? r.pathname === match.path : match.path.test(r.path))),
      );
    },
    reset() {
      backend.requests.length = 0;
      backend.faults.length = 0;
      backend.routes.length = 0;
      backend.state = emptyState();
      backend.statusStream = { firstEventDelayMs: 0, holdOpen: false };
    },
    get auth() {
      return authControls(backend);
    },
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
    // A backend that went away and came back: the port refuses connections
    // in between, and everything it held is there again afterwards.
    pause: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
    resume: () => listenOn(backend.port),
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://fake');
    const body = await readBody(req);
    const text = body.toString('utf8');
    let json;
    try {
      json = text ? JSON.parse(text) : undefined;
    } catch {
      json = undefined;
    }
    /** @type {LoggedRequest} */
    const request = {
      method: (req.method ?? 'GET').toUpperCase(),
      path: url.pathname + url.search,
      pathname: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      text,
      json,
      at: Date.now() - started,
    };
    const cors = corsHeaders(req);
    if (request.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    backend.requests.push(request);

    const fault = backend.faults.find((f) => (f.times ?? 0) > 0 && faultMatches(f, request));
    if (fault) {
      fault.times = (fault.times ?? Infinity) - 1;
      if (fault.delayMs) await sleep(fault.delayMs);
      if (fault.reset) {
        req.socket.destroy();
        return;
      }
      if (fault.status !== undefined) {
        send(res, cors, {
          status: fault.status,
          body: fault.body,
          headers: fault.headers,
        });
        return;
      }
    }

    try {
      if (request.pathname === '/api/shares/status-stream' && request.method === 'POST') {
        await statusStream(backend, request, res, cors);
        return;
      }
      for (const route of backend.routes) {
        const answer = await route(request, backend);
        if (answer) return send(res, cors, answer);
      }
      send(res, cors, (await builtIn(backend, request)) ?? notFound());
    } catch (error) {
      send(res, cors, {
        status: 500,
        body: { error: { message: String(error), code: 'fake' } },
      });
    } finally {
      for (const listener of backend.onAnswered) listener(request);
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  // A port that is taken fails the start instead of the process.
  /** @param {number} port @returns {Promise<void>} */
  const listenOn = (port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  await listenOn(options.port ?? 0);
  const address = /** @type {import('node:net').AddressInfo} */ (server.address());
  backend.port = address.port;
  backend.origin = `http://127.0.0.1:${address.port}`;
  return backend;
}

/** @param {import('node:http').IncomingMessage} req @returns {Record<string, string>} */
function corsHeaders(req) {
  // The pages' own fetches (the status stream) come from the program's page
  // origin, or from the test page server's.
  return {
    'access-control-allow-origin': String(req.headers.origin ?? '*'),
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'access-control-allow-headers': String(
      req.headers['access-control-request-headers'] ?? 'authorization, content-type',
    ),
    'access-control-expose-headers': 'etag, retry-after',
    'access-control-max-age': '600',
    vary: 'origin',
  };
}

/**
 * @param {import('node:http').ServerResponse} res
 * @param {Record<string, string>} cors
 * @param {Answer} answer
 */
function send(res, cors, answer) {
  if (res.headersSent) return;
  const headers = { ...cors, ...answer.headers };
  if (answer.bytes) {
    res.writeHead(answer.status, {
      'content-type': 'application/octet-stream',
      ...headers,
    });
    res.end(answer.bytes);
    return;
  }
  if (answer.body === undefined || answer.status === 204 || answer.status === 304) {
    res.writeHead(answer.status, headers).end();
    return;
  }
  const isText = typeof answer.body === 'string';
  res.writeHead(answer.status, {
    'content-type': isText ? 'text/plain; charset=utf-8' : 'application/json',
    ...headers,
  });
  res.end(isText ? answer.body : JSON.stringify(answer.body));
}

const notFound = () => ({
  status: 404,
  body: { error: { message: 'Not found', code: 'not_found' } },
});
const ok = (/** @type {unknown} */ body, status = 200) => ({ status, body });

/** @param {FakeBackend} backend @param {LoggedRequest} request */
function userOf(backend, request) {
  const auth = String(request.headers.authorization ?? '');
  const match = /^Bearer (.+)$/.exec(auth);
  const id = match ? backend.state.tokens.get(match[1] ?? '') : undefined;
  return id ? (backend.state.users.get(id) ?? null) : null;
}

/** @param {Share} share */
const etagOf = (share) => `"${share.id}-${share.etagVersion}"`;

/** @param {Share} share */
const statusOf = (share) => ({
  etag: etagOf(share),
  snapshot: { ...share.snapshot },
});

/**
 * @param {FakeBackend} backend
 * @param {LoggedRequest} request
 * @returns {Promise<Answer | null>}
 */
async function builtIn(backend, request) {
  const { method, pathname } = request;
  const state = backend.state;
  const origin = backend.origin;

  await heldRequest(backend, request);
  const update = updateRoutes(backend, request) ?? libraryRoutes(backend, request);
  if (update) return update;
  if (pathname.startsWith('/__fake/')) {
    return authControl(backend, request) ?? control(backend, request);
  }
  if (method === 'GET' && pathname === '/healthz') return ok({ ok: true });
  const consent = consentPage(backend, request);
  if (consent) return consent;

  // Presigned uploads land here; the key is the capability.
  const storage = /^\/storage\/([\w.-]+)$/.exec(pathname);
  if (storage && method === 'PUT') {
    state.storage.set(storage[1] ?? '', request.body);
    return { status: 200, body: '' };
  }

  // Share content is read with the owner token in the query.
  const content = /^\/v\/([^/]+)\/content$/.exec(pathname);
  if (content && method === 'GET') {
    const share = state.shares.get(decodeURIComponent(content[1] ?? ''));
    if (!share || request.query.ot !== share.ownerToken) return notFound();
    return {
      status: 200,
      bytes: (await storedObject(backend, share))?.bytes ?? Buffer.alloc(0),
      headers: { 'content-type': String(share.contentType) },
    };
  }
  // The share link: the viewer page and its media, for anyone with the link.
  const viewer = await viewerRoutes(backend, request);
  if (viewer) return viewer;

  if (!pathname.startsWith('/api/') && !pathname.startsWith('/v/')) return null;
  const auth = authEndpoint(backend, request);
  if (auth) return auth;
  const user = userOf(backend, request);
  if (!user) return { status: 401, body: '' };
  const answered =
    storageRoutes(backend, request, user) ??
    (await uploadRoutes(backend, request, user)) ??
    recordingRoutes(backend, request, user) ??
    dictationRoutes(backend, request, user);
  if (answered) return answered;
  const mine = () => [...state.shares.values()].filter((s) => s.ownerId === user.id);
  const segments = pathname.split('/').slice(1).map(decodeURIComponent);
  const [, area, id, sub] = segments;

  if (pathname === '/api/user/me' && method === 'GET') {
    const { theme: _theme, ...me } = user;
    return ok(me);
  }
  if (pathname === '/api/user/me/preferences') {
    if (method === 'PATCH') {
      const change = /** @type {Record<string, unknown>} */ (request.json ?? {});
      if (change.theme !== undefined) user.theme = /** @type {User['theme']} */ (change.theme);
      if (change.notificationPrefs !== undefined) {
        user.notificationPrefs = /** @type {User['notificationPrefs']} */ (
          change.notificationPrefs
        );
      }
    }
    return ok({ theme: user.theme, notificationPrefs: user.notificationPrefs });
  }
  if (pathname === '/api/user/account/export' && method === 'GET') {
    return ok({ user, shares: mine().map((s) => shareRecord(s, origin)) });
  }
  if (pathname === '/api/storage/connections' && method === 'GET') return ok([]);
  if (pathname === '/api/connections/calendar' && method === 'GET') return ok([]);
  if (pathname === '/api/feedback' && method === 'POST') return ok({ ok: true });

  if (area === 'shares') {
    if (id === undefined) {
      if (method === 'GET') {
        const shares = mine().filter((s) =>
          request.query.trash === 'true'
            ? s.deletedAt
            : !s.deletedAt && (request.query.archived === 'true') === Boolean(s.archivedAt),
        );
        return ok({
          shares: shares.map((s) => shareRecord(s, origin)),
          nextCursor: null,
        });
      }
      if (method === 'POST') {
        const body = /** @type {Record<string, unknown>} */ (request.json ?? {});
        if (typeof body.contentType !== 'string' || !(Number(body.sizeBytes) > 0)) {
          return ok(
            {
              error: {
                message: 'contentType and sizeBytes are required',
                code: 'invalid',
              },
            },
            400,
          );
        }
        const share = backend.addShare({
          ownerId: user.id,
          status: 'pending',
          contentType: body.contentType,
          sizeBytes: body.sizeBytes,
          durationMs: body.durationMs ?? null,
          title: body.title ?? null,
        });
        const key = `${share.id}-${state.nextId++}`;
        return ok({
          shareId: share.id,
          upload: {
            kind: 'presigned-put',
            url: `${origin}/storage/${key}`,
            headers: { 'content-type': String(body.contentType) },
            storageRef: key,
          },
        });
      }
    }
    if (id === 'counts' && method === 'GET') {
      const all = mine();
      return ok({
        mine: all.filter((s) => !s.deletedAt && !s.archivedAt).length,
        archived: all.filter((s) => s.archivedAt && !s.deletedAt).length,
        trash: all.filter((s) => s.deletedAt).length,
      });
    }
    if (id === 'status' && method === 'POST') {
      const items =
        /** @type {{ items?: Array<{ id: string }> }} */ (request.json ?? {}).items ?? [];
      /** @type {Record<string, unknown>} */
      const shares = {};
      for (const item of items) {
        const share = state.shares.get(item.id);
        if (share && share.ownerId === user.id) shares[item.id] = statusOf(share);
      }
      return ok({ shares });
    }
    const share = id === undefined ? undefined : state.shares.get(id);
    if (!share || share.ownerId !== user.id) return notFound();
    if (sub === undefined) {
      if (method === 'GET') return ok(shareRecord(share, origin));
      if (method === 'PATCH') {
        Object.assign(share, request.json ?? {});
        share.etagVersion++;
        return ok(shareRecord(share, origin));
      }
      if (method === 'DELETE') {
        share.deletedAt = new Date().toISOString();
        return { status: 204 };
      }
    }
    if (sub === 'complete' && method === 'PATCH') {
      const storageRef =
        /** @type {{ storageRef?: string }} */ (request.json ?? {}).storageRef ?? '';
      share.stored = state.storage.get(storageRef) ?? null;
      share.status = 'active';
      share.etagVersion++;
      return ok({ storageRef });
    }
    if (sub === 'restore' && method === 'POST') {
      share.deletedAt = null;
      return ok(shareRecord(share, origin));
    }
    if (sub === 'permanent' && method === 'POST') {
      state.shares.delete(share.id);
      return { status: 204 };
    }
    if (sub === 'status' && method === 'GET') {
      const etag = etagOf(share);
      if (request.headers['if-none-match'] === etag) return { status: 304, headers: { etag } };
      return {
        status: 200,
        body: { ...shareRecord(share, origin), ...statusOf(share) },
        headers: { etag },
      };
    }
    if (sub === 'audio-peaks' && method === 'GET')
      return ok({ peaks: [], durationMs: share.durationMs });
    if (sub === 'topics' && method === 'PUT') {
      share.topicIds = /** @type {{ topicIds?: string[] }} */ (request.json ?? {}).topicIds ?? [];
      return ok(shareRecord(share, origin));
    }
    return null;
  }

  if (area === 'topics') {
    const topics = [...state.topics.values()].filter((t) => t.ownerId === user.id);
    const view = (/** @type {{ id: string, name: string, pinned: boolean }} */ t) => ({
      id: t.id,
      name: t.name,
      pinned: t.pinned,
    });
    if (id === undefined && method === 'GET') return ok(topics.map(view));
    if (id === 'all' && method === 'GET') return ok(topics.map(view));
    if (id === undefined && method === 'POST') {
      const name = String(/** @type {{ name?: string }} */ (request.json ?? {}).name ?? '').trim();
      if (!name) return ok({ error: { message: 'A topic needs a name', code: 'invalid' } }, 400);
      const topic = {
        id: `topic_${state.nextId++}`,
        ownerId: user.id,
        name,
        pinned: false,
      };
      state.topics.set(topic.id, topic);
      return ok(view(topic), 201);
    }
    const topic = id === undefined ? undefined : state.topics.get(id);
    if (!topic || topic.ownerId !== user.id) return notFound();
    if (sub === undefined && method === 'PATCH') {
      topic.name = String(/** @type {{ name?: string }} */ (request.json ?? {}).name ?? topic.name);
      return ok(view(topic));
    }
    if (sub === undefined && method === 'DELETE') {
      state.topics.delete(topic.id);
      return { status: 204 };
    }
    if ((sub === 'pin' || sub === 'unpin') && method === 'POST') {
      topic.pinned = sub === 'pin';
      return ok(view(topic));
    }
    return null;
  }

  if (area === 'notifications') {
    const list = [...state.notifications.values()].filter((n) => n.ownerId === user.id);
    const view = (/** @type {Record<string, unknown>} */ n) => {
      const { ownerId: _o, ...rest } = n;
      return rest;
    };
    if (id === undefined && method === 'GET') {
      const archived = request.query.archived === 'true';
      return ok({
        notifications: list.filter((n) => Boolean(n.archivedAt) === archived).map(view),
        hasMore: false,
      });
    }
    if (id === 'unread-count' && method === 'GET') {
      return ok({
        count: list.filter((n) => !n.readAt && !n.archivedAt).length,
      });
    }
    if (id === 'read-all' && method === 'POST') {
      const now = new Date().toISOString();
      for (const n of list) n.readAt ??= now;
      return ok({ ok: true });
    }
    const notification = id === undefined ? undefined : state.notifications.get(id);
    if (!notification || notification.ownerId !== user.id) return notFound();
    if (method === 'PATCH') {
      Object.assign(notification, request.json ?? {});
      return ok(view(notification));
    }
  }
  return null;
}

/**
 * The status stream: an event with the asked shares' states after the
 * plan's delay, then one whenever a state changes, until every share is
 * done (or for as long as the plan holds it open).
 * @param {FakeBackend} backend
 * @param {LoggedRequest} request
 * @param {import('node:http').ServerResponse} res
 * @param {Record<string, string>} cors
 */
async function statusStream(backend, request, res, cors) {
  const user = userOf(backend, request);
  if (!user) return send(res, cors, { status: 401, body: '' });
  const items = /** @type {{ items?: Array<{ id: string }> }} */ (request.json ?? {}).items ?? [];
  const plan = { ...backend.statusStream };
  res.writeHead(200, {
    ...cors,
    'content-type': 'text/event-stream',
    'cache-control': 'no-store',
  });
  res.flushHeaders();
  let closed = false;
  res.on('close', () => (closed = true));
  if (plan.firstEventDelayMs) await sleep(plan.firstEventDelayMs);
  /** @type {Map<string, string>} */
  const sent = new Map();
  // Checks the states every 50 ms: the tests change them between events.
  for (;;) {
    if (closed) return;
    /** @type {Record<string, unknown>} */
    const shares = {};
    let allDone = true;
    for (const item of items) {
      const share = backend.state.shares.get(item.id);
      if (!share || share.ownerId !== user.id) continue;
      const status = statusOf(share);
      if (!share.snapshot.processingDone && !share.snapshot.processingFailed) allDone = false;
      if (sent.get(item.id) !== status.etag) {
        shares[item.id] = status;
        sent.set(item.id, status.etag);
      }
    }
    if (Object.keys(shares).length > 0)
      res.write(`event: status\ndata: ${JSON.stringify({ shares })}\n\n`);
    if (allDone && !plan.holdOpen) {
      res.end();
      return;
    }
    await sleep(50);
  }
}

/**
 * Control paths for tests in another process: the request log, the fault
 * switches, users, and a reset.
 * @param {FakeBackend} backend
 * @param {LoggedRequest} request
 * @returns {Answer | null}
 */
function control(backend, request) {
  const body = /** @type {Record<string, any>} */ (request.json ?? {});
  switch (`${request.method} ${request.pathname}`) {
    case 'GET /__fake/requests':
      return ok(backend.seen().map(({ body: _bytes, json: _json, ...logged }) => logged));
    case 'POST /__fake/faults':
      backend.fault({
        ...body,
        path: body.pattern ? new RegExp(String(body.pattern)) : String(body.path ?? ''),
      });
      return ok({ ok: true });
    case 'DELETE /__fake/faults':
      backend.faults.length = 0;
      return ok({ ok: true });
    case 'POST /__fake/users': {
      const token = backend.signIn(body.user);
      if (typeof body.token === 'string') {
        backend.state.tokens.delete(token);
        backend.state.tokens.set(body.token, body.user.id);
        return ok({ token: body.token });
      }
      return ok({ token });
    }
    case 'POST /__fake/shares':
      return ok(backend.addShare(body.share));
    case 'POST /__fake/status-stream':
      Object.assign(backend.statusStream, body);
      return ok(backend.statusStream);
    case 'POST /__fake/reset':
      backend.reset();
      return ok({ ok: true });
    default:
      return notFound();
  }
}
