// @ts-check
// The local road: the backend stand-in, its sign-in stand-in
// (tests/fake-signin/) and S3-compatible storage (s3rver) on 127.0.0.1 in
// one process, with a demo account whose storage is connected, so that the
// program can be walked end to end on one machine (scripts/run starts it).
//
// Unlike the tests' servers it keeps what it is given, in DIR:
// `state.json` (users, tokens, shares...; saved_state.mjs) and `objects/`
// (the storage's folder), so a later start finds the Zuvos of an earlier
// one; and it listens on fixed ports (PORT, PORT+1, PORT+2 for the backend,
// the sign-in stand-in and the storage), so their links keep working. PORT
// 0 takes free ports instead.
//
//   node tests/fake-backend/local.mjs --data DIR [--port PORT] [--stdin-lifeline]
//
// Prints on standard output, once all three listen:
//   local-road backend <origin>
//   local-road sign-in <origin> <publishable key>
//   local-road storage <origin> <bucket>
//   local-road demo <e-mail> <password>
//   local-road zuvo <viewer URL> <content type> <title>   each kept Zuvo, newest first
//   local-road ready
// and stops on SIGTERM or SIGINT, with --stdin-lifeline also when its
// standard input closes. Errors go to standard error as "local-road: ...",
// with exit status 1 (2 for a bad command line).
//
// Besides the backend's own paths it answers GET /__fake/local/shares: the
// kept shares (id, status, contentType, title, createdAt, viewerUrl).
import { randomBytes } from 'node:crypto';
import {
  closeSync,
  mkdirSync,
  openSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { publishableKeyFor, startFakeSignIn } from '../fake-signin/server.mjs';
import { bucket, startDiskStorage } from './disk_storage.mjs';
import { loadState, saveState } from './saved_state.mjs';
import { startFakeBackend } from './server.mjs';
import { connectStorage } from './storage.mjs';
import { useObjectStorage } from './uploads.mjs';

const demo = { userId: 'user_demo', email: 'demo@zuvor.test', displayName: 'Demo User' };
// The request log is for tests; a long local run keeps its newest entries.
const kKeptRequests = 500;

const say = (/** @type {string} */ text) => console.error(`local-road: ${text}`);
const flag = (/** @type {string} */ name) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
};
const usage = (/** @type {string} */ text) => {
  say(text);
  process.exit(2);
};

const dataFlag = flag('--data');
if (!dataFlag) usage('--data DIR is needed: where the state and the stored objects are kept');
const data = resolve(String(dataFlag));
const port = Number(flag('--port') ?? 47200);
if (!Number.isInteger(port) || port < 0 || port > 65533) {
  usage('--port wants a number from 0 to 65533 (the next two ports are taken as well)');
}
const ports = port === 0 ? [0, 0, 0] : [port, port + 1, port + 2];

/** @param {string} text */
function fail(text) {
  say(text);
  process.exit(1);
}

mkdirSync(data, { recursive: true, mode: 0o700 });

// One local road per folder: two would write over each other's state.
const lock = join(data, 'lock');
function takeLock() {
  for (;;) {
    try {
      const fd = openSync(lock, 'wx', 0o600);
      writeSync(fd, `${process.pid}\n`);
      closeSync(fd);
      return;
    } catch (error) {
      if (/** @type {NodeJS.ErrnoException} */ (error).code !== 'EEXIST') throw error;
    }
    const holder = Number(readFileSync(lock, 'utf8').trim());
    let alive = false;
    try {
      process.kill(holder, 0);
      alive = holder > 0;
    } catch (error) {
      alive = /** @type {NodeJS.ErrnoException} */ (error).code === 'EPERM';
    }
    if (alive) fail(`${data} is in use by another local road (pid ${holder})`);
    rmSync(lock, { force: true });
  }
}
takeLock();
const releaseLock = () => rmSync(lock, { force: true });
process.on('exit', releaseLock);

// A port that is taken is named before anything starts.
/** @param {number} wanted @param {string} what */
async function checkFree(wanted, what) {
  if (wanted === 0) return;
  await new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', (/** @type {NodeJS.ErrnoException} */ error) =>
      reject(
        new Error(
          error.code === 'EADDRINUSE'
            ? `port ${wanted} (the ${what}) is taken: is another local road running? --port chooses others`
            : `port ${wanted} (the ${what}): ${error.message}`,
        ),
      ),
    );
    probe.listen(wanted, '127.0.0.1', () => probe.close(resolvePort));
  });
}

const stateFile = join(data, 'state.json');
let saved = '';
/** @type {Awaited<ReturnType<typeof startFakeBackend>> | undefined} */
let backend;
/** @type {Awaited<ReturnType<typeof startDiskStorage>> | undefined} */
let storage;
/** @type {Awaited<ReturnType<typeof startFakeSignIn>> | undefined} */
let signIn;

try {
  await checkFree(ports[0] ?? 0, 'backend');
  await checkFree(ports[1] ?? 0, 'sign-in stand-in');
  await checkFree(ports[2] ?? 0, 'storage');
  storage = await startDiskStorage({ directory: join(data, 'objects'), port: ports[2] });
  backend = await startFakeBackend({ port: ports[0] });
} catch (error) {
  await storage?.close();
  fail(String(/** @type {Error} */ (error).message ?? error));
}
const server = /** @type {NonNullable<typeof backend>} */ (backend);
const objects = /** @type {NonNullable<typeof storage>} */ (storage);
useObjectStorage(server, objects);

try {
  loadState(server, stateFile);
} catch (error) {
  fail(`${String(/** @type {Error} */ (error).message ?? error)} (move it away to start afresh)`);
}

// The demo account: made at the first start, with a password of its own
// (in DIR/demo-account.json, never in the user's record, which the
// backend answers) that every start prints.
const demoFile = join(data, 'demo-account.json');
/** @returns {string} */
function demoPassword() {
  try {
    const known = JSON.parse(readFileSync(demoFile, 'utf8')).password;
    if (typeof known === 'string' && known !== '') return known;
  } catch (error) {
    if (/** @type {NodeJS.ErrnoException} */ (error).code !== 'ENOENT') {
      fail(`${demoFile}: ${String(error)} (remove it for a new password)`);
    }
  }
  // Letters and digits only: a double click in a terminal takes the whole
  // word (base64url's "-" and "_" cut it), and it never reads as an option.
  const made = randomBytes(12).toString('hex');
  writeFileSync(demoFile, `${JSON.stringify({ email: demo.email, password: made })}\n`, {
    mode: 0o600,
  });
  return made;
}
const password = demoPassword();
if (!server.state.users.has(demo.userId)) {
  // A user record without a usable token of its own: the program's sign-in
  // gives it its tokens.
  server.revoke(
    server.signIn({ id: demo.userId, email: demo.email, displayName: demo.displayName }),
  );
  connectStorage(server, demo.userId, { kind: 's3', displayName: `${bucket} (local)` });
}

// Kept after every answer that changed something; the stored bytes stay
// in storage only, read from there by their reference.
const keep = () => {
  for (const share of server.state.shares.values()) {
    if (share.stored && typeof share.storageRef === 'string') share.stored = null;
  }
  if (server.requests.length > kKeptRequests) {
    server.requests.splice(0, server.requests.length - kKeptRequests);
  }
  try {
    saved = saveState(server, stateFile, saved);
  } catch (error) {
    say(`the state was not saved: ${String(error)}`);
  }
};
server.onAnswered.push(keep);
keep();

const viewerUrl = (/** @type {string} */ id) => `${server.origin}/v/${encodeURIComponent(id)}`;
const kept = () =>
  [...server.state.shares.values()]
    .filter((s) => s.status === 'active' && !s.deletedAt)
    .sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt)));

server.routes.push((request) => {
  if (request.method !== 'GET' || request.pathname !== '/__fake/local/shares') return null;
  return {
    status: 200,
    body: [...server.state.shares.values()].map((s) => ({
      id: s.id,
      status: s.status,
      contentType: s.contentType,
      title: s.title ?? null,
      createdAt: s.createdAt,
      deletedAt: s.deletedAt ?? null,
      viewerUrl: viewerUrl(s.id),
    })),
  };
});

try {
  signIn = await startFakeSignIn({
    port: ports[1],
    accounts: [{ userId: demo.userId, email: demo.email, password, firstName: 'Demo' }],
    registerSessionToken: (userId, token) => {
      server.auth.sessionToken(userId, token);
      keep();
    },
  });
} catch (error) {
  await server.close();
  await objects.close();
  fail(String(/** @type {Error} */ (error).message ?? error));
}
const signInServer = /** @type {NonNullable<typeof signIn>} */ (signIn);

// A title is one line of the listing, whatever it holds.
const oneLine = (/** @type {unknown} */ text) =>
  String(text ?? '')
    .replace(/[\u0000-\u001f\u007f]+/g, ' ')
    .trim() || 'Untitled Zuvo';

const lines = [
  `local-road backend ${server.origin}`,
  // The host the key names is never reached: the pages send the sign-in
  // library's requests to the stand-in.
  `local-road sign-in ${signInServer.origin} ${publishableKeyFor('clerk.zuvor.test')}`,
  `local-road storage ${objects.origin} ${bucket}`,
  `local-road demo ${demo.email} ${password}`,
  ...kept().map((s) => `local-road zuvo ${viewerUrl(s.id)} ${s.contentType} ${oneLine(s.title)}`),
  'local-road ready',
];
process.stdout.write(`${lines.join('\n')}\n`);

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  keep();
  await signInServer.close();
  await server.close();
  await objects.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.on('SIGHUP', stop);
// scripts/run may end without a signal: its end of the pipe closing is the
// sign.
if (process.argv.includes('--stdin-lifeline')) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
