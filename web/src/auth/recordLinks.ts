// "zuvor://record?session=…": an outside tool asks for a capture to be sent
// back to it. The link arms one record session for the page; the next share
// or recording draft takes it and carries its token to the backend.

export interface RecordRequest {
  token: string;
  intent: string | null;
  repoPath: string | null;
  filePath: string | null;
}

export interface ArmedRecordSession extends RecordRequest {
  armedAt: number;
}

// Long enough to set up and make a recording; a request left longer is
// stale and is not tied to whatever the user captures next.
export const armedSessionLife_ms = 600_000;

// The link's request, or null when it is not a record link.
export function parseRecordLink(text: string): RecordRequest | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'zuvor:') return null;
  const first = url.host || url.pathname.replace(/^\/+/, '').split('/')[0] || '';
  if (first.toLowerCase() !== 'record') return null;
  const token = url.searchParams.get('session');
  if (!token) return null;
  return {
    token,
    intent: url.searchParams.get('intent'),
    repoPath: url.searchParams.get('repo'),
    filePath: url.searchParams.get('file'),
  };
}

// The toast shown when a link arms a session.
export function recordRequestToast(intent: string | null): string {
  const tail = "Record when ready. It'll be sent back automatically.";
  if (!intent) return `AI requested a zuvo. ${tail}`;
  return `AI requested a zuvo: "${intent.slice(0, 80)}". ${tail}`;
}

let armed: ArmedRecordSession | null = null;
const listeners = new Set<(session: ArmedRecordSession | null) => void>();
const tell = () => {
  for (const listener of [...listeners]) listener(armed);
};

// Replaces any session armed before.
export function armRecordSession(request: RecordRequest, now = Date.now()): void {
  armed = { ...request, armedAt: now };
  tell();
}

// The armed session for one capture, which disarms it; null when none is
// armed or it has outlived its time.
export function takeArmedRecordSession(
  now = Date.now(),
): { token: string; intent: string | null } | null {
  if (!armed) return null;
  const session = armed;
  armed = null;
  tell();
  if (now - session.armedAt > armedSessionLife_ms) return null;
  return { token: session.token, intent: session.intent };
}

export function onArmedRecordSession(
  listener: (session: ArmedRecordSession | null) => void,
): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
