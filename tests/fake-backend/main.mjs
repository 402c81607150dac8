// @ts-check
// Runs the fake backend as its own process, for tests that drive the
// program: prints "fake-backend listening <origin>" on standard output once
// it listens, and stops on SIGTERM or SIGINT, and with --stdin-lifeline
// also when its standard input closes. --user and --token sign one user in
// with a token of the test's choosing before it listens.
//
//   node tests/fake-backend/main.mjs [--port N] [--stdin-lifeline]
//                                    [--user ID --token TOKEN]
import { startFakeBackend } from './server.mjs';

const flag = (/** @type {string} */ name) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
};
const port = Number(flag('--port') ?? 0);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('fake-backend: --port wants a number from 0 to 65535');
  process.exit(2);
}
const user = flag('--user');
const token = flag('--token');
if ((user === undefined) !== (token === undefined)) {
  console.error('fake-backend: --user and --token go together');
  process.exit(2);
}

const backend = await startFakeBackend({ port });
if (user !== undefined && token !== undefined) backend.signIn({ id: user }, token);
console.log(`fake-backend listening ${backend.origin}`);

const stop = async () => {
  await backend.close();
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
