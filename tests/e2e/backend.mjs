// @ts-check
// The fake backend for the end-to-end runs of the program, as its own
// process: one user whose storage is connected to the storage tests' S3
// server (s3rver on 127.0.0.1), so that the program's uploads land in real
// object storage. Prints, once it listens:
//   fake-backend listening <origin>
//   refresh-token <token>      the user's refresh token, for the keyring
// and stops when its standard input closes. SIGUSR1 takes it off the
// network (its port refuses connections, its state is kept) and SIGUSR2
// brings it back on the same port; each prints "fake-backend paused" or
// "fake-backend resumed" once done.
//
// Besides the fake's own /__fake/ control paths it answers:
//   GET /__fake/e2e/shares             the user's shares: id, status,
//                                      deletedAt, contentType, sizeBytes, durationMs,
//                                      storageRef, viewerUrl and the kinds
//                                      of what was attached to each
//   GET /__fake/e2e/object/<shareId>   the share's stored object, read back
//                                      from the S3 server
//   POST /__fake/e2e/openai-key        the user has an OpenAI key from now on
//                                      (media descriptions, dictation)
//   GET /__fake/e2e/transcriptions     the recordings sent for transcription:
//                                      contentType and bytes (their size)
//   GET /__fake/e2e/transcription/<n>  the n-th of them (from 0), as sent
//   GET /__fake/e2e/voices             the voice notes attached to shares:
//                                      shareId, durationMs, contentType and
//                                      bytes (their size)
//   GET /__fake/e2e/voice/<n>          the n-th of them (from 0), as sent
//   GET /__fake/e2e/clock              `epochMs` (the wall clock now) and
//                                      `at` (this request's time in the
//                                      request log)
import { startFakeBackend } from '../fake-backend/server.mjs';
import { startObjectStorage, uploadRecords, useObjectStorage } from '../fake-backend/uploads.mjs';
import { attachmentsOf } from '../fake-backend/recordings.mjs';
import { connectStorage } from '../fake-backend/storage.mjs';
import { transcriptions } from '../fake-backend/dictation.mjs';

const userId = 'user_e2e';

const backend = await startFakeBackend();
const storage = await startObjectStorage();
useObjectStorage(backend, storage);
// ZUVOR_E2E_THEME ("light" or "dark"): the theme the user chose, which the
// program's windows take from the user's preferences.
const theme = process.env.ZUVOR_E2E_THEME;
backend.signIn({
  id: userId,
  email: 'e2e@example.test',
  displayName: 'E2E Tester',
  ...(theme === 'light' || theme === 'dark' ? { theme } : {}),
});
connectStorage(backend, userId, { kind: 's3', displayName: 'zuvor-uploads' });
const refreshToken = backend.auth.refreshToken(userId);

backend.routes.push(async (request) => {
  if (request.method === 'POST' && request.pathname === '/__fake/e2e/openai-key') {
    const user = backend.state.users.get(userId);
    if (user) user.hasOpenAiKey = true;
    return { status: 200, body: { ok: Boolean(user) } };
  }
  if (request.method !== 'GET' || !request.pathname.startsWith('/__fake/e2e/')) return null;
  // The backend's clock: the request log's `at` of this request beside the
  // wall clock, so that a run can put the log on its own time line.
  if (request.pathname === '/__fake/e2e/clock') {
    return { status: 200, body: { epochMs: Date.now(), at: request.at } };
  }
  if (request.pathname === '/__fake/e2e/transcriptions') {
    return {
      status: 200,
      body: transcriptions(backend).map(({ contentType, bytes }) => ({
        contentType,
        bytes,
      })),
    };
  }
  const sent = /^\/__fake\/e2e\/transcription\/(\d+)$/.exec(request.pathname);
  if (sent) {
    const recording = transcriptions(backend)[Number(sent[1])];
    if (!recording)
      return {
        status: 404,
        body: { error: { message: 'no such transcription' } },
      };
    return { status: 200, bytes: recording.body };
  }
  if (request.pathname === '/__fake/e2e/voices') {
    return {
      status: 200,
      body: uploadRecords(backend).voices.map(({ shareId, durationMs, contentType, bytes }) => ({
        shareId,
        durationMs,
        contentType,
        bytes: bytes.length,
      })),
    };
  }
  const voice = /^\/__fake\/e2e\/voice\/(\d+)$/.exec(request.pathname);
  if (voice) {
    const note = uploadRecords(backend).voices[Number(voice[1])];
    if (!note) return { status: 404, body: { error: { message: 'no such voice note' } } };
    return { status: 200, bytes: note.bytes };
  }
  if (request.pathname === '/__fake/e2e/shares') {
    const shares = [...backend.state.shares.values()].map((share) => ({
      id: share.id,
      status: share.status,
      deletedAt: share.deletedAt ?? null,
      contentType: share.contentType,
      title: share.title ?? null,
      description: share.description ?? null,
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
process.on('SIGUSR1', () => {
  void backend.pause().then(() => console.log('fake-backend paused'));
});
process.on('SIGUSR2', () => {
  void backend.resume().then(() => console.log('fake-backend resumed'));
});
// The test that started it may die without a signal: its end of the pipe
// closing is the sign.
process.stdin.on('end', stop);
process.stdin.resume();
