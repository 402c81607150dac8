// The debugger window: asks the main window for a snapshot of its caches,
// clicks and cache events every second and shows it in three tabs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { DumpedEntry } from '../api/cacheRegistry';
import { emitTo, listen } from '../native';
import {
  clockTime,
  formatDuration,
  previewText,
  rowMatches,
  statusColour,
  ttlLabel,
} from './format';
import {
  mainLabel,
  snapshotRequestEvent,
  snapshotResponseEvent,
  type DebugSnapshot,
} from './protocol';
import './debugger.css';

// A snapshot a second keeps the view live without loading the main page.
const snapshotEvery_ms = 1000;
const copiedFor_ms = 1800;
const copyFailedFor_ms = 2500;

type Tab = 'cache' | 'clicks' | 'events';
type CopyState = 'idle' | 'copied' | 'failed';

export function copyPayload(snapshot: DebugSnapshot, now = new Date()) {
  return {
    schema: 'zuvor-debug-snapshot-v1',
    copiedAt: now.toISOString(),
    note: 'Paste this whole JSON into Codex when reporting a Zuvor cache/UI stale-state bug.',
    debuggerWindow: { userAgent: navigator.userAgent, url: location.href },
    snapshot,
  };
}

async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // A page without the clipboard's permission copies through the
    // document's copy command instead.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand('copy');
  area.remove();
  if (!copied) throw new Error('copy: the document refused');
}

export function DebuggerPage() {
  const [snapshot, setSnapshot] = useState<DebugSnapshot | null>(null);
  const [requested, setRequested] = useState(false);
  const [tab, setTab] = useState<Tab>('cache');
  const [filter, setFilter] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [copy, setCopy] = useState<CopyState>('idle');
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Each request carries an id of its own; the status says one went out.
  const request = useCallback(() => {
    const sent = () => setRequested(true);
    void emitTo(mainLabel, snapshotRequestEvent, { requestId: crypto.randomUUID() }).then(
      sent,
      sent,
    );
  }, []);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    void listen<DebugSnapshot>(snapshotResponseEvent, ({ payload }) => {
      if (live && payload && typeof payload === 'object') setSnapshot(payload);
    }).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      () => {},
    );
    request();
    const timer = setInterval(request, snapshotEvery_ms);
    return () => {
      live = false;
      clearInterval(timer);
      unlisten?.();
      clearTimeout(copyTimer.current);
    };
  }, [request]);

  const onCopy = async () => {
    if (!snapshot) return;
    let state: CopyState = 'copied';
    try {
      await copyText(JSON.stringify(copyPayload(snapshot), null, 2));
    } catch {
      state = 'failed';
    }
    setCopy(state);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(
      () => setCopy('idle'),
      state === 'copied' ? copiedFor_ms : copyFailedFor_ms,
    );
  };

  const status = snapshot
    ? `updated ${clockTime(snapshot.generatedAt)}`
    : requested
      ? 'waiting for main window...'
      : 'not requested';

  return (
    <div className="zuvor-debugger" data-zuvor-page="debugger">
      <header className="zuvor-debugger-header">
        <div>
          <h1>Zuvor Debugger</h1>
          <p className="zuvor-debugger-soft">
            Cmd/Ctrl+Shift+D opens this window. Snapshots are read from the main app window.
          </p>
        </div>
        <div className="zuvor-debugger-actions">
          <span className="zuvor-debugger-soft" data-zuvor-part="debugger-status">
            {status}
          </span>
          <button type="button" disabled={!snapshot} onClick={() => void onCopy()}>
            {copy === 'copied' ? 'Copied' : copy === 'failed' ? 'Copy failed' : 'Copy JSON'}
          </button>
          <button type="button" onClick={request}>
            Refresh
          </button>
        </div>
      </header>
      <nav className="zuvor-debugger-tabs" role="tablist">
        {(
          [
            ['cache', 'Cache'],
            ['clicks', 'Clicks'],
            ['events', 'Cache Events'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'is-active' : undefined}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </nav>
      <main className="zuvor-debugger-body">
        {tab === 'cache' && (
          <CacheTab
            entries={snapshot?.cache.entries ?? []}
            filter={filter}
            setFilter={setFilter}
            selected={selected}
            setSelected={setSelected}
          />
        )}
        {tab === 'clicks' && <ClicksTab snapshot={snapshot} />}
        {tab === 'events' && <EventsTab snapshot={snapshot} />}
      </main>
    </div>
  );
}

const rowId = (entry: DumpedEntry) => `${entry.name}\u0000${entry.key}`;

function CacheTab({
  entries,
  filter,
  setFilter,
  selected,
  setSelected,
}: {
  entries: DumpedEntry[];
  filter: string;
  setFilter: (text: string) => void;
  selected: string | null;
  setSelected: (id: string) => void;
}) {
  const shown = useMemo(() => entries.filter((e) => rowMatches(e, filter)), [entries, filter]);
  const chosen = entries.find((e) => rowId(e) === selected) ?? null;
  return (
    <div className="zuvor-debugger-cache">
      <section className="zuvor-debugger-list">
        <div className="zuvor-debugger-filter">
          <input
            type="search"
            placeholder="Filter caches, keys, tags..."
            aria-label="Filter caches, keys, tags..."
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
          />
          <span className="zuvor-debugger-soft" data-zuvor-part="debugger-count">
            {shown.length} / {entries.length}
          </span>
        </div>
        <div className="zuvor-debugger-scroll">
          <table>
            <thead>
              <tr>
                <th>Name</th>
                <th>Key</th>
                <th>Layer</th>
                <th>Status</th>
                <th>Age</th>
                <th>TTL</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((entry) => {
                const id = rowId(entry);
                return (
                  <tr
                    key={id}
                    tabIndex={0}
                    aria-selected={id === selected}
                    className={id === selected ? 'is-selected' : undefined}
                    data-zuvor-part="debugger-row"
                    onClick={() => setSelected(id)}
                    onKeyDown={(event) => {
                      if (event.key === 'Enter' || event.key === ' ') {
                        event.preventDefault();
                        setSelected(id);
                      }
                    }}
                  >
                    <td>{entry.name}</td>
                    <td>{entry.key}</td>
                    <td>{entry.layer}</td>
                    <td style={{ color: statusColour(entry.status) }}>{entry.status}</td>
                    <td>{formatDuration(entry.ageMs)}</td>
                    <td>{ttlLabel(entry)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>
      <section className="zuvor-debugger-detail" data-zuvor-part="debugger-detail">
        {chosen ? (
          <EntryDetail entry={chosen} />
        ) : (
          <p className="zuvor-debugger-soft">Select a cache row.</p>
        )}
      </section>
    </div>
  );
}

function EntryDetail({ entry }: { entry: DumpedEntry }) {
  const orDash = (text: string | number | undefined | null) =>
    text === undefined || text === null || text === '' ? '-' : String(text);
  const rows: Array<[string, string]> = [
    ['Key', orDash(entry.key)],
    ['Layer', orDash(entry.layer)],
    ['Status', orDash(entry.status)],
    ['Inserted', clockTime(entry.insertedAt)],
    ['Last read', clockTime(entry.lastReadAt)],
    ['Invalidated', clockTime(entry.lastInvalidatedAt)],
    ['Expires', clockTime(entry.expiresAt)],
    ['TTL', ttlLabel(entry)],
    ['Version', orDash(entry.version)],
    ['In flight', entry.inFlight ? 'yes' : 'no'],
    ['Tags', orDash(entry.tags.join(', '))],
    ['Note', orDash(entry.note)],
  ];
  return (
    <>
      <h2>{entry.name}</h2>
      <dl>
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <h3>Value</h3>
      <pre data-zuvor-part="debugger-value">{previewText(entry.valuePreview)}</pre>
    </>
  );
}

function ClicksTab({ snapshot }: { snapshot: DebugSnapshot | null }) {
  const clicks = snapshot?.clicks ?? [];
  if (!clicks.length) {
    return <p className="zuvor-debugger-soft">Click inside the main app to populate this.</p>;
  }
  const ms = (value: number) => `${Math.round(value)}ms`;
  return (
    <div className="zuvor-debugger-scroll">
      <table>
        <thead>
          <tr>
            <th>Time</th>
            <th>Paint</th>
            <th>Sync</th>
            <th>Down to click</th>
            <th>Target</th>
          </tr>
        </thead>
        <tbody>
          {clicks.map((click, i) => (
            <tr key={`${click.ts}-${i}`}>
              <td>{clockTime(click.ts)}</td>
              <td>{ms(click.clickToPaint)}</td>
              <td>{ms(click.handlerSync)}</td>
              <td>{click.downToClick < 0 ? '-' : ms(click.downToClick)}</td>
              <td>{click.target}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function EventsTab({ snapshot }: { snapshot: DebugSnapshot | null }) {
  const events = snapshot?.cache.events ?? [];
  if (!events.length) {
    return <p className="zuvor-debugger-soft">No cache events recorded in this app session.</p>;
  }
  return (
    <div className="zuvor-debugger-scroll">
      <table>
        <thead>
          <tr>
            <th>Time</th>
            <th>Type</th>
            <th>Name</th>
            <th>Key / tags</th>
            <th>Detail</th>
          </tr>
        </thead>
        <tbody>
          {events.map((event, i) => (
            <tr key={`${event.ts}-${i}`}>
              <td>{clockTime(event.ts)}</td>
              <td>{event.type}</td>
              <td>{event.name}</td>
              <td>{[event.key, ...(event.tags ?? [])].filter(Boolean).join(', ') || '-'}</td>
              <td>{event.detail === undefined ? '-' : JSON.stringify(event.detail)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
