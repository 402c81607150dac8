// Whether the user's OpenAI key works, once per page for every component
// that asks, and the banner above the library that offers to set one up.
import { useEffect, useState } from 'react';
import { cacheRegistry } from '../api/cacheRegistry';
import type { AiKeyStatusAnswer } from '../records/libraryRecords';

export type AiKeyStatus = 'loading' | 'ok' | 'invalid' | 'missing';

export function statusOf(answer: AiKeyStatusAnswer | null | undefined): AiKeyStatus {
  if (answer?.hasKey && answer.valid !== false) return 'ok';
  if (answer?.hasKey) return 'invalid';
  return 'missing';
}

type Loader = () => Promise<AiKeyStatusAnswer>;

const kCacheName = 'ai-key-status';
const kTags = ['me', 'settings'];

export function createAiKeyCache() {
  let value: AiKeyStatus | null = null;
  let load: Promise<AiKeyStatus> | null = null;
  let version = 0;
  let insertedAt: number | null = null;
  let lastReadAt: number | null = null;
  let lastInvalidatedAt: number | null = null;
  let loader: Loader | null = null;
  const subscribers = new Set<(status: AiKeyStatus) => void>();
  const registry = cacheRegistry();
  const log = (type: 'get' | 'hit' | 'miss' | 'set' | 'invalidate') =>
    registry.recordEvent({ type, name: kCacheName, key: 'current', tags: kTags });
  registry.registerSource(kCacheName, () => [
    {
      name: kCacheName,
      key: 'current',
      layer: 'memory',
      status: value === null ? 'miss' : 'hit',
      value,
      insertedAt,
      lastReadAt,
      lastInvalidatedAt,
      inFlight: load !== null,
      version,
      tags: kTags,
    },
  ]);
  const tell = (status: AiKeyStatus) => subscribers.forEach((s) => s(status));

  function get(): Promise<AiKeyStatus> {
    log('get');
    lastReadAt = Date.now();
    if (load) return load;
    if (value !== null) {
      log('hit');
      return Promise.resolve(value);
    }
    log('miss');
    if (!loader) return Promise.resolve('loading');
    const asked = version;
    const previous: AiKeyStatus = 'loading';
    load = loader().then(
      (answer) => {
        const status = statusOf(answer);
        if (asked === version) {
          value = status;
          insertedAt = Date.now();
          load = null;
          log('set');
          tell(status);
        }
        return status;
      },
      () => {
        if (asked === version) load = null;
        tell(previous);
        return previous;
      },
    );
    return load;
  }

  return {
    setLoader(next: Loader) {
      loader = next;
    },
    get,
    peek: () => value,
    invalidate() {
      version++;
      value = null;
      load = null;
      lastInvalidatedAt = Date.now();
      log('invalidate');
      void get();
    },
    subscribe(listener: (status: AiKeyStatus) => void) {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
  };
}

let pageCache: ReturnType<typeof createAiKeyCache> | null = null;
export function aiKeyCache() {
  if (!pageCache) {
    pageCache = createAiKeyCache();
    window.addEventListener('zuvor:openai-key-changed', () => pageCache?.invalidate());
  }
  return pageCache;
}

export const invalidateAiKeyStatus = () => aiKeyCache().invalidate();

export function useAiKeyStatus(load: Loader | undefined): AiKeyStatus {
  const cache = aiKeyCache();
  const [status, setStatus] = useState<AiKeyStatus>(() => cache.peek() ?? 'loading');
  useEffect(() => {
    if (load) cache.setLoader(load);
    const stop = cache.subscribe(setStatus);
    void cache.get().then(setStatus);
    return stop;
  }, [cache, load]);
  return status;
}

// A week, in milliseconds.
const kSnooze_ms = 604_800_000;
export const aiNudgePrefix = 'zuvor.aiNudge';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Without storage the banner comes back next time.
  }
}

export const isAiNudgeDismissed = (prefix = aiNudgePrefix) =>
  read(`${prefix}:permanentlyDismissed`) === '1';
export function setAiNudgeDismissed(dismissed: boolean, prefix = aiNudgePrefix) {
  write(`${prefix}:permanentlyDismissed`, dismissed ? '1' : null);
  if (!dismissed) write(`${prefix}:snoozedUntil`, null);
}

const features = [
  ['✨', 'Auto-name & describe every zuvo', 'A clear title and summary the moment you capture.'],
  [
    '🗣️',
    'Automatic transcripts on every recording',
    'Voice notes, screen recordings, anything with audio.',
  ],
  ['🔍', 'Smart search across your library', "Find clips by what's in them, not just filename."],
  ['🤝', 'Connect to Claude, ChatGPT & Cursor', 'Pipe zuvos into the AI tools you already use.'],
] as const;

export function AiKeyBanner({
  status,
  onSetUp,
  suppressed = false,
  prefix = aiNudgePrefix,
}: {
  status: AiKeyStatus;
  onSetUp: () => void;
  suppressed?: boolean;
  prefix?: string;
}) {
  const snoozeKey = `${prefix}:snoozedUntil`;
  // A snooze that runs out while the page is open shows the banner again
  // at the next visit of the library.
  const [hidden, setHidden] = useState(() => Number(read(snoozeKey)) > Date.now());
  useEffect(() => {
    if (status === 'ok' || status === 'loading') write(snoozeKey, null);
  }, [status, snoozeKey]);
  if (hidden || suppressed || isAiNudgeDismissed(prefix)) return null;
  if (status !== 'missing' && status !== 'invalid') return null;
  const invalid = status === 'invalid';
  return (
    <section
      className={`zuvo-ai-banner${invalid ? ' is-warning' : ''}`}
      data-zuvor-part="ai-key-banner"
      data-status={status}
    >
      <span className="zuvo-ai-banner__badge" aria-hidden>
        {invalid ? '!' : '✨'}
      </span>
      <div className="zuvo-ai-banner__text">
        <strong>
          {invalid ? "Your OpenAI key isn't working" : "You're missing out on Zuvor's AI features"}
        </strong>
        <p>
          {invalid
            ? 'We tried it just now and OpenAI rejected it. Looks like it was rotated or revoked. Update it to keep auto-naming, smart search and the rest of the AI features running.'
            : "Zuvor works without an OpenAI key, but you'll get a much better experience with one connected. It's your key. Bring your own, pay OpenAI directly, no markup."}
        </p>
        {!invalid && (
          <ul className="zuvo-ai-banner__features">
            {features.map(([icon, title, text]) => (
              <li key={title}>
                <span aria-hidden>{icon}</span>
                <span>
                  <b>{title}</b> {text}
                </span>
              </li>
            ))}
          </ul>
        )}
        <div className="zuvo-ai-banner__actions">
          <button type="button" className="zuvor-button zuvor-button--primary" onClick={onSetUp}>
            {invalid ? 'Update key' : 'Set up AI'}
          </button>
          <button
            type="button"
            className="zuvor-link-button"
            title="Hide this banner for good - re-enable from Settings > AI"
            onClick={() => {
              setAiNudgeDismissed(true, prefix);
              setHidden(true);
            }}
          >
            Don&apos;t show this again
          </button>
        </div>
      </div>
      <button
        type="button"
        className="zuvo-ai-banner__close"
        aria-label="Snooze for a week"
        title="Snooze - we'll remind you in a week"
        onClick={() => {
          write(snoozeKey, String(Date.now() + kSnooze_ms));
          setHidden(true);
        }}
      >
        ×
      </button>
    </section>
  );
}
