// @ts-check
// A stand-in for the hosted sign-in service's front-end interface, for
// tests that drive the program: Node's http on 127.0.0.1, all state in
// memory. It answers what the service's own client library asks of it in
// the program (its start-up resources, the client, a password sign-in, the
// session and its token, sign-out) in the shapes that library reads, so
// the real library runs unchanged against it.
//
// The library reaches it through its proxy option: a test build names the
// stand-in's origin (ZUVOR_TEST_SIGN_IN_ORIGIN) and the pages hand it to
// the library, whose requests then go to `<origin>/v1/...` over plain
// http on loopback.
//
// Its session tokens are JWT-shaped with the user id as `sub`; each one is
// told to the fake backend before the library gets it (`registerSessionToken`,
// over HTTP `POST <backend>/__fake/auth/session-token`), so the page's
// exchange at /api/auth/session succeeds as it would against the real pair.
//
// One stand-in serves one client: the program keeps the service's client
// in memory (it is not a standard browser), and a test runs one program at
// a time against it, so no cookie or client id is needed to tell clients
// apart.
//
//   const signIn = await startFakeSignIn({
//     accounts: [{ userId: 'user_1', email: 'a@example.test', password: 'pw' }],
//     registerSessionToken: (userId, token) => backend.auth.sessionToken(userId, token),
//   });
//   ... signIn.origin, signIn.requests, signIn.tokens ...
//   await signIn.close();
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';

/**
 * @typedef {object} Account
 * @property {string} userId
 * @property {string} email
 * @property {string} password
 * @property {string} [firstName]
 * @property {string} [lastName]
 */

/**
 * @typedef {object} LoggedRequest
 * @property {string} method     the method meant: the library sends PATCH and DELETE as POST with `_method`
 * @property {string} path       the path without its query
 * @property {Record<string, string>} form   the form body (secrets such as `password` replaced)
 */

/**
 * @typedef {object} Session
 * @property {string} id
 * @property {Account} account
 * @property {'active' | 'ended' | 'removed'} status
 * @property {string} token      the last token minted for it
 * @property {number} createdAt
 */

/**
 * @typedef {object} FakeSignIn
 * @property {string} origin
 * @property {LoggedRequest[]} requests
 * @property {string[]} tokens            every session token handed out, in order
 * @property {(account: Account) => void} addAccount
 * @property {() => Promise<void>} close
 */

/**
 * @typedef {object} Options
 * @property {Account[]} [accounts]
 * @property {(userId: string, token: string) => void | Promise<void>} registerSessionToken
 * @property {number} [port]
 */

// The library asks for a new token when the one it holds has less than a
// few seconds left; a minute keeps it from asking during a test while
// still being a short-lived token as the real ones are.
const kTokenLifetime_s = 60;
// What a session of the real service lives before it must be renewed.
const kSessionLifetime_ms = 7 * 24 * 3600 * 1000;

const base64url = (/** @type {unknown} */ value) =>
  Buffer.from(JSON.stringify(value)).toString('base64url');

/** @param {import('node:http').IncomingMessage} req @returns {Promise<string>} */
function readBody(req) {
  return new Promise((resolve, reject) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** @param {string} code @param {string} message @param {string} longMessage @param {Record<string, string>} [meta] */
const serviceError = (code, message, longMessage, meta) => ({
  errors: [{ code, message, long_message: longMessage, meta: meta ?? {} }],
});

/** @param {Options} options @returns {Promise<FakeSignIn>} */
export async function startFakeSignIn(options) {
  /** @type {Map<string, Account>} */
  const accounts = new Map();
  for (const account of options.accounts ?? []) accounts.set(account.email.toLowerCase(), account);
  /** @type {Map<string, Session>} */
  const sessions = new Map();
  /** @type {{ signIn: Record<string, unknown> | null, lastActive: string | null }} */
  const client = { signIn: null, lastActive: null };
  const clientId = `client_${randomUUID()}`;
  const started = Date.now();
  /** @type {LoggedRequest[]} */
  const requests = [];
  /** @type {string[]} */
  const tokens = [];
  /** @type {Set<import('node:net').Socket>} */
  const sockets = new Set();
  let origin = '';

  /** @param {Session} session */
  async function mintToken(session) {
    const now = Math.floor(Date.now() / 1000);
    const header = { alg: 'RS256', typ: 'JWT', kid: 'ins_fake' };
    const claims = {
      sub: session.account.userId,
      sid: session.id,
      iss: origin,
      iat: now,
      nbf: now - 5,
      exp: now + kTokenLifetime_s,
      v: 2,
      fva: [0, -1],
    };
    const token = `${base64url(header)}.${base64url(claims)}.${Buffer.from(randomUUID()).toString('base64url')}`;
    await options.registerSessionToken(session.account.userId, token);
    session.token = token;
    tokens.push(token);
    return token;
  }

  /** @param {Account} account */
  const userJson = (account) => {
    const emailId = `idn_${account.userId}`;
    return {
      object: 'user',
      id: account.userId,
      first_name: account.firstName ?? null,
      last_name: account.lastName ?? null,
      username: null,
      image_url: '',
      has_image: false,
      primary_email_address_id: emailId,
      primary_phone_number_id: null,
      primary_web3_wallet_id: null,
      password_enabled: true,
      two_factor_enabled: false,
      totp_enabled: false,
      backup_code_enabled: false,
      email_addresses: [
        {
          object: 'email_address',
          id: emailId,
          email_address: account.email,
          verification: {
            status: 'verified',
            strategy: 'email_code',
            attempts: null,
            expire_at: null,
          },
          linked_to: [],
        },
      ],
      phone_numbers: [],
      web3_wallets: [],
      passkeys: [],
      external_accounts: [],
      enterprise_accounts: [],
      organization_memberships: [],
      public_metadata: {},
      unsafe_metadata: {},
      last_sign_in_at: started,
      created_at: started,
      updated_at: started,
    };
  };

  /** @param {Session} session */
  const sessionJson = (session) => ({
    object: 'session',
    id: session.id,
    status: session.status,
    expire_at: session.createdAt + kSessionLifetime_ms,
    abandon_at: session.createdAt + 2 * kSessionLifetime_ms,
    last_active_at: Date.now(),
    last_active_organization_id: null,
    actor: null,
    factor_verification_age: [0, -1],
    tasks: null,
    user: userJson(session.account),
    public_user_data: {
      first_name: session.account.firstName ?? null,
      last_name: session.account.lastName ?? null,
      image_url: '',
      has_image: false,
      identifier: session.account.email,
    },
    last_active_token: { object: 'token', jwt: session.token },
    created_at: session.createdAt,
    updated_at: Date.now(),
  });

  const clientJson = () => ({
    object: 'client',
    id: clientId,
    sessions: [...sessions.values()].filter((s) => s.status === 'active').map(sessionJson),
    sign_in: client.signIn,
    sign_up: null,
    last_active_session_id: client.lastActive,
    captcha_bypass: false,
    cookie_expires_at: null,
    created_at: started,
    updated_at: Date.now(),
  });

  const environmentJson = () => ({
    object: 'environment',
    id: 'env_fake',
    auth_config: {
      object: 'auth_config',
      id: 'aac_fake',
      single_session_mode: false,
      reverification: false,
      claimed_at: null,
    },
    display_config: {
      object: 'display_config',
      id: 'display_config_fake',
      instance_environment_type: 'production',
      application_name: 'Zuvor',
      branded: false,
      preferred_sign_in_strategy: 'password',
      captcha_public_key: null,
      captcha_widget_type: null,
      captcha_provider: null,
      captcha_public_key_invisible: null,
      captcha_oauth_bypass: [],
      home_url: origin,
      sign_in_url: `${origin}/sign-in`,
      sign_up_url: `${origin}/sign-up`,
      user_profile_url: `${origin}/user`,
      after_sign_in_url: origin,
      after_sign_up_url: origin,
      after_sign_out_one_url: origin,
      after_sign_out_all_url: origin,
      after_switch_session_url: origin,
      logo_image_url: '',
      favicon_image_url: '',
      theme: {},
      show_devmode_warning: false,
    },
    user_settings: {
      attributes: {
        email_address: {
          enabled: true,
          required: true,
          used_for_first_factor: true,
          first_factors: ['email_code'],
          used_for_second_factor: false,
          second_factors: [],
          verifications: ['email_code'],
          verify_at_sign_up: true,
        },
        password: {
          enabled: true,
          required: true,
          used_for_first_factor: false,
          first_factors: [],
          used_for_second_factor: false,
          second_factors: [],
          verifications: [],
          verify_at_sign_up: false,
        },
      },
      sign_in: { second_factor: { required: false, enabled: false } },
      sign_up: {
        captcha_enabled: false,
        allowlist_only: false,
        legal_consent_enabled: false,
        mode: 'public',
        progressive: true,
        mfa: { required: false },
      },
      social: {},
      password_settings: { min_length: 8, max_length: 72 },
    },
    organization_settings: { enabled: false },
    maintenance_mode: false,
    client_debug_mode: false,
  });

  /** @param {Account} account @param {Session} session */
  const completeSignIn = (account, session) => ({
    object: 'sign_in',
    id: `sia_${randomUUID()}`,
    status: 'complete',
    supported_identifiers: ['email_address'],
    supported_first_factors: [{ strategy: 'password' }],
    supported_second_factors: null,
    first_factor_verification: {
      status: 'verified',
      strategy: 'password',
      attempts: 1,
      expire_at: null,
    },
    second_factor_verification: null,
    identifier: account.email,
    user_data: {
      first_name: account.firstName ?? null,
      last_name: account.lastName ?? null,
      image_url: '',
      has_image: false,
    },
    created_session_id: session.id,
    abandon_at: Date.now() + 24 * 3600 * 1000,
  });

  /**
   * @param {string} method
   * @param {string} path
   * @param {Record<string, string>} form
   * @returns {Promise<{ status: number, body: unknown }>}
   */
  async function answer(method, path, form) {
    if (path === '/v1/environment') return { status: 200, body: environmentJson() };
    if (path === '/v1/client') {
      if (method === 'DELETE') {
        for (const session of sessions.values()) session.status = 'ended';
        client.signIn = null;
        client.lastActive = null;
      }
      return {
        status: 200,
        body: { response: clientJson(), client: clientJson() },
      };
    }
    if (path === '/v1/client/sign_ins' && method === 'POST') {
      if (form.strategy && form.strategy !== 'password') {
        return {
          status: 422,
          body: serviceError(
            'strategy_for_user_invalid',
            'Invalid verification strategy',
            `The sign-in strategy "${form.strategy}" is not offered here.`,
          ),
        };
      }
      const account = accounts.get(String(form.identifier ?? '').toLowerCase());
      if (!account) {
        return {
          status: 422,
          body: serviceError(
            'form_identifier_not_found',
            "Couldn't find your account.",
            "Couldn't find your account.",
            {
              param_name: 'identifier',
            },
          ),
        };
      }
      if (form.password === undefined) {
        return {
          status: 422,
          body: serviceError(
            'strategy_for_user_invalid',
            'Invalid verification strategy',
            'This stand-in signs in with a password only.',
          ),
        };
      }
      if (form.password !== account.password) {
        return {
          status: 422,
          body: serviceError(
            'form_password_incorrect',
            'Password is incorrect. Try again, or use another method.',
            'Password is incorrect. Try again, or use another method.',
            {
              param_name: 'password',
            },
          ),
        };
      }
      /** @type {Session} */
      const session = {
        id: `sess_${randomUUID()}`,
        account,
        status: 'active',
        token: '',
        createdAt: Date.now(),
      };
      await mintToken(session);
      sessions.set(session.id, session);
      client.signIn = completeSignIn(account, session);
      return {
        status: 200,
        body: { response: client.signIn, client: clientJson() },
      };
    }
    if (path === '/v1/client/sessions' && method === 'DELETE') {
      for (const session of sessions.values()) session.status = 'removed';
      client.lastActive = null;
      return {
        status: 200,
        body: { response: clientJson(), client: clientJson() },
      };
    }
    const match = /^\/v1\/client\/sessions\/([^/]+)\/(touch|tokens|end|remove)(?:\/[^/]+)?$/.exec(
      path,
    );
    if (match && method === 'POST') {
      const session = sessions.get(decodeURIComponent(match[1] ?? ''));
      if (!session || session.status !== 'active') {
        return {
          status: 404,
          body: serviceError('resource_not_found', 'not found', 'No active session with this id.'),
        };
      }
      switch (match[2]) {
        case 'touch':
          client.lastActive = session.id;
          return {
            status: 200,
            body: { response: sessionJson(session), client: clientJson() },
          };
        case 'tokens':
          return {
            status: 200,
            body: { object: 'token', jwt: await mintToken(session) },
          };
        default:
          session.status = match[2] === 'end' ? 'ended' : 'removed';
          if (client.lastActive === session.id) client.lastActive = null;
          return {
            status: 200,
            body: { response: sessionJson(session), client: clientJson() },
          };
      }
    }
    return {
      status: 404,
      body: serviceError('resource_not_found', 'not found', `No such path here: ${method} ${path}`),
    };
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    // The page's origin (zuvor://localhost in the program) reads the answers
    // with credentials, as it does from the real service.
    const headers = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-credentials': 'true',
      'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
      'access-control-allow-headers':
        req.headers['access-control-request-headers'] ?? 'content-type',
      vary: 'Origin',
    };
    try {
      const text = await readBody(req);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, headers).end();
        return;
      }
      if (url.pathname === '/__fake/requests' && req.method === 'GET') {
        res
          .writeHead(200, { ...headers, 'content-type': 'application/json' })
          .end(JSON.stringify(requests));
        return;
      }
      if (url.pathname === '/__fake/tokens' && req.method === 'GET') {
        res
          .writeHead(200, { ...headers, 'content-type': 'application/json' })
          .end(JSON.stringify(tokens));
        return;
      }
      if (url.pathname === '/__fake/accounts' && req.method === 'POST') {
        const account = JSON.parse(text);
        accounts.set(String(account.email).toLowerCase(), account);
        res.writeHead(200, { ...headers, 'content-type': 'application/json' }).end('{"ok":true}');
        return;
      }
      const form = Object.fromEntries(new URLSearchParams(text));
      const method = (url.searchParams.get('_method') ?? req.method ?? 'GET').toUpperCase();
      const logged = { ...form };
      if ('password' in logged) logged.password = '[redacted]';
      requests.push({ method, path: url.pathname, form: logged });
      const { status, body } = await answer(method, url.pathname, form);
      res
        .writeHead(status, { ...headers, 'content-type': 'application/json' })
        .end(JSON.stringify(body));
    } catch (error) {
      res.writeHead(500, { ...headers, 'content-type': 'application/json' });
      res.end(JSON.stringify(serviceError('internal_error', 'stand-in failure', String(error))));
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) =>
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve(undefined)),
  );
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('fake-signin: no port');
  origin = `http://127.0.0.1:${address.port}`;

  return {
    origin,
    requests,
    tokens,
    addAccount(account) {
      accounts.set(account.email.toLowerCase(), account);
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };
}

/**
 * A publishable key of the form the library checks ("pk_live_" and the
 * Base64 of "<front-end host>$"). With the proxy option the host is never
 * reached; it names the instance only.
 * @param {string} host
 */
export function publishableKeyFor(host) {
  return `pk_live_${Buffer.from(`${host}$`).toString('base64')}`;
}
