// @ts-check
// Runs the sign-in stand-in as its own process, for tests that drive the
// program: prints "fake-signin listening <origin> <publishable key>" on
// standard output once it listens, and stops on SIGTERM or SIGINT, and with
// --stdin-lifeline also when its standard input closes. Each session token
// it hands out is first registered with the fake backend at --backend
// (POST /__fake/auth/session-token), so the backend's exchange accepts it.
//
//   node tests/fake-signin/main.mjs --backend ORIGIN
//        [--user ID --email EMAIL --password PASSWORD] [--port N] [--stdin-lifeline]
import { publishableKeyFor, startFakeSignIn } from './server.mjs';

const flag = (/** @type {string} */ name) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
};
const usage = (/** @type {string} */ text) => {
  console.error(`fake-signin: ${text}`);
  process.exit(2);
};

const backend = flag('--backend');
if (!backend || !/^http:\/\/127\.0\.0\.1:[0-9]{1,5}$/.test(backend)) {
  usage("--backend wants the fake backend's origin, http://127.0.0.1:PORT");
}
const port = Number(flag('--port') ?? 0);
if (!Number.isInteger(port) || port < 0 || port > 65535)
  usage('--port wants a number from 0 to 65535');
const account = {
  userId: flag('--user'),
  email: flag('--email'),
  password: flag('--password'),
};
const given = Object.values(account).filter((value) => value !== undefined).length;
if (given !== 0 && given !== 3) usage('--user, --email and --password go together');

const signIn = await startFakeSignIn({
  port,
  accounts:
    given === 3
      ? [
          {
            userId: String(account.userId),
            email: String(account.email),
            password: String(account.password),
          },
        ]
      : [],
  async registerSessionToken(userId, token) {
    const answer = await fetch(`${backend}/__fake/auth/session-token`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ userId, token }),
    });
    if (!answer.ok) throw new Error(`the fake backend took no session token: ${answer.status}`);
  },
});
// The host the key names is never reached: the program's pages send the
// library's requests to the stand-in (its proxy option).
console.log(`fake-signin listening ${signIn.origin} ${publishableKeyFor('clerk.zuvor.test')}`);

const stop = async () => {
  await signIn.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A test that started it may die without a signal: its end of the pipe
// closing is the sign.
if (process.argv.includes('--stdin-lifeline')) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
