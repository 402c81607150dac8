// @ts-check
// The backend's account endpoints for the fake: the exchange of a sign-in
// service session token for backend tokens, the refresh with rotation,
// and sign-out. Tokens expire on the test's command, so the pages' refresh
// and recovery paths run against real rejections.
//
//   const session = backend.auth.sessionToken('user_1');   // what the sign-in service would give
//   const refresh = backend.auth.refreshToken('user_1');   // a stored account's token
//   backend.auth.expireAccessTokens();                     // every access token now gets 401
//   backend.auth.rejectRefreshTokens('user_1');            // its refresh tokens now get 401
import { randomUUID } from 'node:crypto';
import { makeToken } from './server.mjs';

/**
 * @typedef {object} AuthState
 * @property {Map<string, string>} sessions   session token → user id
 * @property {Map<string, string>} refresh    refresh token → user id
 * @property {Set<string>} access             access tokens issued here
 * @property {number} expiresInSeconds        what each token pair says
 */

/**
 * @typedef {object} AuthControls
 * @property {(userId: string, token?: string) => string} sessionToken
 * @property {(userId: string, token?: string) => string} refreshToken
 * @property {(userId?: string) => void} expireAccessTokens
 * @property {(userId?: string) => void} rejectRefreshTokens
 * @property {(seconds: number) => void} setExpiresIn
 * @property {() => AuthState} state
 */

/** @param {import('./server.mjs').FakeBackend} backend @returns {AuthState} */
function stateOf(backend) {
  const state = /** @type {{ auth?: AuthState }} */ (/** @type {unknown} */ (backend.state));
  state.auth ??= {
    sessions: new Map(),
    refresh: new Map(),
    access: new Set(),
    expiresInSeconds: 900,
  };
  return state.auth;
}

/** @param {import('./server.mjs').FakeBackend} backend @param {string} userId */
function ensureUser(backend, userId) {
  if (!backend.state.users.has(userId)) {
    // A user record without a usable token of its own.
    backend.revoke(backend.signIn({ id: userId }));
  }
}

/** @param {import('./server.mjs').FakeBackend} backend @param {string} userId */
function issuePair(backend, userId) {
  const auth = stateOf(backend);
  const accessToken = makeToken(userId, backend.state.nextId++);
  backend.state.tokens.set(accessToken, userId);
  auth.access.add(accessToken);
  const refreshToken = `rt_${randomUUID()}`;
  auth.refresh.set(refreshToken, userId);
  return { accessToken, refreshToken, expiresInSeconds: auth.expiresInSeconds };
}

/** @param {import('./server.mjs').FakeBackend} backend @returns {AuthControls} */
export function authControls(backend) {
  return {
    sessionToken(userId, token) {
      ensureUser(backend, userId);
      const value = token ?? `sess_${randomUUID()}`;
      stateOf(backend).sessions.set(value, userId);
      return value;
    },
    refreshToken(userId, token) {
      ensureUser(backend, userId);
      const value = token ?? `rt_${randomUUID()}`;
      stateOf(backend).refresh.set(value, userId);
      return value;
    },
    expireAccessTokens(userId) {
      const auth = stateOf(backend);
      for (const token of [...auth.access]) {
        if (userId === undefined || backend.state.tokens.get(token) === userId) {
          backend.state.tokens.delete(token);
          auth.access.delete(token);
        }
      }
    },
    rejectRefreshTokens(userId) {
      const auth = stateOf(backend);
      for (const [token, owner] of [...auth.refresh]) {
        if (userId === undefined || owner === userId) auth.refresh.delete(token);
      }
    },
    setExpiresIn(seconds) {
      stateOf(backend).expiresInSeconds = seconds;
    },
    state: () => stateOf(backend),
  };
}

/** @param {import('./server.mjs').LoggedRequest} request */
const bearer = (request) =>
  /^Bearer (.+)$/.exec(String(request.headers.authorization ?? ''))?.[1] ?? '';

const rejected = (/** @type {string} */ message) => ({
  status: 401,
  body: { error: { message, code: 'unauthorized' } },
});

/**
 * The account endpoints; null for every other request.
 * @param {import('./server.mjs').FakeBackend} backend
 * @param {import('./server.mjs').LoggedRequest} request
 * @returns {import('./server.mjs').Answer | null}
 */
export function authEndpoint(backend, request) {
  if (request.method !== 'POST' || !request.pathname.startsWith('/api/auth/')) return null;
  const auth = stateOf(backend);
  const token = bearer(request);
  switch (request.pathname) {
    case '/api/auth/session': {
      const userId = auth.sessions.get(token);
      if (!userId) return rejected('Invalid session token');
      return { status: 200, body: issuePair(backend, userId) };
    }
    case '/api/auth/refresh': {
      const userId = auth.refresh.get(token);
      if (!userId) return rejected('Invalid refresh token');
      // Rotation: the token used is spent.
      auth.refresh.delete(token);
      return { status: 200, body: issuePair(backend, userId) };
    }
    case '/api/auth/signout':
      auth.refresh.delete(token);
      return { status: 204 };
    default:
      return null;
  }
}

/**
 * Control paths for tests that drive the program: POST /__fake/auth/session-token
 * {userId, token?}, /__fake/auth/refresh-token {userId, token?},
 * /__fake/auth/expire-access {userId?}, /__fake/auth/reject-refresh {userId?}.
 * @param {import('./server.mjs').FakeBackend} backend
 * @param {import('./server.mjs').LoggedRequest} request
 * @returns {import('./server.mjs').Answer | null}
 */
export function authControl(backend, request) {
  if (request.method !== 'POST' || !request.pathname.startsWith('/__fake/auth/')) return null;
  const body = /** @type {Record<string, any>} */ (request.json ?? {});
  const controls = authControls(backend);
  const userId = typeof body.userId === 'string' ? body.userId : undefined;
  const token = typeof body.token === 'string' ? body.token : undefined;
  switch (request.pathname) {
    case '/__fake/auth/session-token':
      if (!userId) return { status: 400, body: { error: { message: 'userId wanted' } } };
      return {
        status: 200,
        body: { token: controls.sessionToken(userId, token) },
      };
    case '/__fake/auth/refresh-token':
      if (!userId) return { status: 400, body: { error: { message: 'userId wanted' } } };
      return {
        status: 200,
        body: { token: controls.refreshToken(userId, token) },
      };
    case '/__fake/auth/expire-access':
      controls.expireAccessTokens(userId);
      return { status: 200, body: { ok: true } };
    case '/__fake/auth/reject-refresh':
      controls.rejectRefreshTokens(userId);
      return { status: 200, body: { ok: true } };
    default:
      return null;
  }
}
