// @ts-check
// The fake backend for the end-to-end runs of the program, as its own
// process: one user whose storage is connected to the storage tests' S3
// server (s3rver on 127.0.0.1), so that the program's uploads land in real
// object storage. Prints, once it listens:
//   fake-backend listening <origin>
//   refresh-token <token>      the user's refresh token, for the keyring
// and stops when its standard input closes.
//
// Besides the fake's own /__fake/ control paths it answers:
//   GET /__fake/e2e/shares             the user's shares: id, status,
//                                      contentType, sizeBytes, durationMs,
//                                      storageRef, viewerUrl and the kinds
//                                      of what was attached to each
//   GET /__fake/e2e/object/<shareId>   the share's stored object, read back
//                                      from the S3 server
import { startFakeBackend } from '../fake-backend/server.mjs';
import { startObjectStorage, useObjectStorage } from '../fake-backend/uploads.mjs';
import { attachmentsOf } from '../fake-backend/recordings.mjs';
import { connectStorage } from '../fake-backend/storage.mjs';

const userId = 'user_e2e';

const backend = await startFakeBackend();
const storage = await startObjectStorage();
useObjectStorage(backend, storage);
backend.signIn({ id: userId, email: 'e2e@example.test', displayName: 'E2E Tester' });
connectStorage(backend, userId, { kind: 's3', displayName: 'zuvor-uploads' });
const refreshToken = backend.auth.refreshToken(userId);

backend.routes.push(async (request) => {
  if (request.method !== 'GET' || !request.pathname.startsWith('/__fake/e2e/')) return null;
  if (request.pathname === '/__fake/e2e/shares') {
    const shares = [...backend.state.shares.values()].map((share) => ({
      id: share.id,
      status: share.status,
      contentType: share.contentType,
      sizeBytes: share.sizeBytes,
      durationMs: share.durationMs,
      storageRef: share.storageRef ?? null,
      viewerUrl: `${backend.origin}/v/${share.id}`,
      attachments: attachmentsOf(backend, share.id).map((a) => ({
        kind: a.kind,
        contentType: a.contentType,
        bytes: a.bytes.length,
        query: a.query,
      })),
    }));
    return { status: 200, body: shares };
  }
  const object = /^\/__fake\/e2e\/object\/([\w-]+)$/.exec(request.pathname);
  if (object) {
    const share = backend.state.shares.get(object[1] ?? '');
    const ref = share?.storageRef;
    const stored = typeof ref === 'string' ? await storage.read(ref) : null;
    if (!stored) return { status: 404, body: { error: { message: 'nothing stored' } } };
    return { status: 200, bytes: stored.bytes };
  }
  return null;
});

console.log(`fake-backend listening ${backend.origin}`);
console.log(`refresh-token ${refreshToken}`);

const stop = async () => {
  await backend.close();
  await storage.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// The test that started it may die without a signal: its end of the pipe
// closing is the sign.
process.stdin.on('end', stop);
process.stdin.resume();
