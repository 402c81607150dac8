// @ts-check
// The fake backend's state in a file, for the local road (local.mjs),
// which keeps what it was given from one start to the next: the users,
// their tokens (access, refresh and sign-in session tokens), shares,
// topics, notifications and storage connections, and the next id. What
// tests inspect (the request log, the upload and attachment records) is
// not kept, nor are stored bytes: objects live in storage, and a share is
// read from there by its storage reference.
//
// The file is replaced whole (a temporary file renamed over it), so a
// stop at any moment leaves the last complete state; it holds tokens and
// is readable by its owner only.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { connectionsOf } from './storage.mjs';

const kVersion = 1;

/** @param {import('./server.mjs').FakeBackend} backend @returns {string} */
export function stateText(backend) {
  const state = backend.state;
  const auth = backend.auth.state();
  const users = [...state.users.values()];
  return JSON.stringify(
    {
      version: kVersion,
      nextId: state.nextId,
      users,
      tokens: [...state.tokens],
      shares: [...state.shares.values()].map(({ stored: _bytes, ...share }) => share),
      topics: [...state.topics.values()],
      notifications: [...state.notifications.values()],
      auth: {
        sessions: [...auth.sessions],
        refresh: [...auth.refresh],
        access: [...auth.access],
        expiresInSeconds: auth.expiresInSeconds,
      },
      connections: Object.fromEntries(users.map((u) => [u.id, connectionsOf(backend, u.id)])),
    },
    null,
    1,
  );
}

/**
 * Puts the state written by `saveState` into the backend; false when the
 * file does not exist. Errors "saved state: <detail>".
 * @param {import('./server.mjs').FakeBackend} backend @param {string} file
 */
export function loadState(backend, file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    if (/** @type {NodeJS.ErrnoException} */ (error).code === 'ENOENT') return false;
    throw new Error(`saved state: ${file}: ${String(error)}`);
  }
  /** @type {any} */
  let saved;
  try {
    saved = JSON.parse(text);
  } catch (error) {
    throw new Error(`saved state: ${file} is not JSON: ${String(error)}`);
  }
  if (saved?.version !== kVersion) {
    throw new Error(`saved state: ${file} has version ${saved?.version}, not ${kVersion}`);
  }
  const state = backend.state;
  state.nextId = Number(saved.nextId) || 1;
  for (const user of saved.users ?? []) state.users.set(user.id, user);
  for (const [token, userId] of saved.tokens ?? []) state.tokens.set(token, userId);
  for (const share of saved.shares ?? []) state.shares.set(share.id, { ...share, stored: null });
  for (const topic of saved.topics ?? []) state.topics.set(topic.id, topic);
  for (const item of saved.notifications ?? []) state.notifications.set(item.id, item);
  const auth = backend.auth.state();
  for (const [token, userId] of saved.auth?.sessions ?? []) auth.sessions.set(token, userId);
  for (const [token, userId] of saved.auth?.refresh ?? []) auth.refresh.set(token, userId);
  for (const token of saved.auth?.access ?? []) auth.access.add(token);
  if (Number(saved.auth?.expiresInSeconds) > 0) auth.expiresInSeconds = saved.auth.expiresInSeconds;
  for (const [userId, list] of Object.entries(saved.connections ?? {})) {
    connectionsOf(backend, userId).push(...list);
  }
  return true;
}

/**
 * Writes the state when it differs from `previous` (the text last written);
 * answers the text now in the file.
 * @param {import('./server.mjs').FakeBackend} backend @param {string} file @param {string} [previous]
 */
export function saveState(backend, file, previous) {
  const text = stateText(backend);
  if (text === previous) return text;
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, text, { mode: 0o600 });
  renameSync(temporary, file);
  return text;
}
