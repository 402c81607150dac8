// A card's topics: the confirmed ones as "#name" chips (a click filters the
// library by it, the "x" takes it off), a "+" that finds or creates a
// topic, and the backend's suggestions to accept or dismiss.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { useEscapeLayer } from '../components/modal';
import type { Topic } from '../records/libraryRecords';
import { errorMessage } from '../telemetry/report';
import { liveSlugOf, slugOf, topicColors } from './rules';

// The longest topic name the backend keeps.
const kTopicMax = 32;
// Menus keep this far from the window's edges.
const kEdge_px = 8;

export interface TopicApi {
  setShareTopics?: (id: string, topicIds: string[]) => Promise<unknown>;
  createTopic?: (name: string) => Promise<Topic>;
  pinTopic?: (id: string) => Promise<unknown>;
  dismissShareTopicSuggestion?: (id: string, topicId: string) => Promise<unknown>;
}

export interface TopicChange {
  topicIds: string[];
  pinnedTopicIds: string[];
}

export interface TopicEditorProps {
  shareId: string;
  topicIds: readonly string[];
  pinnedTopicIds: readonly string[];
  // Every topic of the user; null while unknown.
  topics: readonly Topic[] | null;
  activeTopics: ReadonlySet<string>;
  api: TopicApi;
  onTopic: (id: string) => void;
  onChange: (change: TopicChange) => void;
  onTopicsChange: (topics: Topic[]) => void;
}

const uniq = (ids: readonly string[]) => [...new Set(ids)];

function chipStyle(name: string, active: boolean): CSSProperties {
  const colors = topicColors(name);
  return {
    background: active ? colors.activeBackground : colors.background,
    borderColor: active ? 'var(--text)' : colors.border,
    color: colors.text,
    fontWeight: active ? 600 : undefined,
  };
}

// Places a floating menu under its button, or above when it does not fit
// (written on the menu itself once it has its size).
function placeMenu(anchor: HTMLElement, menu: HTMLElement, alignRight: boolean) {
  const a = anchor.getBoundingClientRect();
  const m = menu.getBoundingClientRect();
  let top = a.bottom + 4;
  if (top + m.height > window.innerHeight - kEdge_px)
    top = Math.max(kEdge_px, a.top - 4 - m.height);
  let left = alignRight ? a.right - m.width : a.left;
  left = Math.min(Math.max(kEdge_px, left), window.innerWidth - kEdge_px - m.width);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

export function TopicEditor(props: TopicEditorProps) {
  const { shareId, topics, api, activeTopics } = props;
  const [pinned, setPinned] = useState<readonly string[]>(props.pinnedTopicIds);
  const [all, setAll] = useState<readonly string[]>(props.topicIds);
  const [seen, setSeen] = useState({ pinned: props.pinnedTopicIds, all: props.topicIds });
  if (seen.pinned !== props.pinnedTopicIds || seen.all !== props.topicIds) {
    setSeen({ pinned: props.pinnedTopicIds, all: props.topicIds });
    setPinned(props.pinnedTopicIds);
    setAll(props.topicIds);
  }
  const [open, setOpen] = useState<'add' | 'suggested' | null>(null);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const suggestButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const anchor = open === 'add' ? addButton.current : suggestButton.current;
    if (open && anchor && menu.current) placeMenu(anchor, menu.current, open === 'suggested');
  }, [open]);

  const byId = new Map((topics ?? []).map((t) => [t.id, t]));
  const pinnedKnown = pinned.map((id) => byId.get(id)).filter((t): t is Topic => !!t);
  const suggestions = all
    .filter((id) => !pinned.includes(id))
    .map((id) => byId.get(id))
    .filter((t): t is Topic => !!t);

  const close = () => {
    setOpen(null);
    setText('');
    setError(null);
  };
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const target = e.target as Node;
      if (root.current?.contains(target) || menu.current?.contains(target)) return;
      close();
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
  }, [open]);
  // Escape closes the menu, and only the menu: it is the top layer of the
  // page's one Escape stack while it is open.
  useEscapeLayer(open !== null, close);

  // Every change ends here: the confirmed ids go to the backend, and the
  // card shows them at once.
  const commit = async (nextPinned: string[], nextAll: string[]) => {
    if (!api.setShareTopics) throw new Error('Topics cannot be set here');
    await api.setShareTopics(shareId, nextPinned);
    setPinned(nextPinned);
    setAll(nextAll);
    props.onChange({ topicIds: nextAll, pinnedTopicIds: nextPinned });
  };
  const run = async (work: () => Promise<void>, failure: string | null) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      if (failure) setError(failure);
      else console.warn('[library] topic change failed', errorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const markPinned = (ids: readonly string[]) =>
    props.onTopicsChange(
      (topics ?? []).map((t) => (ids.includes(t.id) ? { ...t, pinned: true } : t)),
    );

  const remove = (id: string) =>
    void run(
      () =>
        commit(
          pinned.filter((p) => p !== id),
          all.filter((p) => p !== id),
        ),
      null,
    );
  const add = (topic: Topic) =>
    void run(async () => {
      if (!topic.pinned) {
        if (!api.pinTopic) throw new Error('Topics cannot be pinned here');
        await api.pinTopic(topic.id);
        markPinned([topic.id]);
      }
      await commit(uniq([...pinned, topic.id]), uniq([...all, topic.id]));
      close();
    }, "Couldn't add topic");
  const create = (slug: string) =>
    void run(async () => {
      if (!api.createTopic) throw new Error('Topics cannot be created here');
      const made = await api.createTopic(slug);
      props.onTopicsChange([
        ...(topics ?? []).filter((t) => t.id !== made.id),
        { ...made, shareCount: made.shareCount ?? 0 },
      ]);
      await commit(uniq([...pinned, made.id]), uniq([...all, made.id]));
      close();
    }, "Couldn't create topic");
  const acceptable = suggestions.filter((t) => t.pinned || api.pinTopic);
  const acceptAll = (list: readonly Topic[]) =>
    void run(async () => {
      const newly: string[] = [];
      for (const topic of list) {
        if (!topic.pinned) {
          await api.pinTopic!(topic.id);
          newly.push(topic.id);
        }
      }
      if (newly.length > 0) markPinned(newly);
      const ids = list.map((t) => t.id);
      await commit(uniq([...pinned, ...ids]), uniq([...all, ...ids]));
      close();
    }, "Couldn't accept suggestions");
  const dismiss = (list: readonly Topic[], failure: string | null) =>
    void run(async () => {
      const gone: string[] = [];
      try {
        for (const topic of list) {
          await api.dismissShareTopicSuggestion!(shareId, topic.id);
          gone.push(topic.id);
        }
      } finally {
        if (gone.length > 0) {
          const nextAll = all.filter((id) => !gone.includes(id));
          setAll(nextAll);
          props.onChange({ topicIds: nextAll, pinnedTopicIds: [...pinned] });
        }
      }
      if (list.length > 1) close();
    }, failure);

  const slug = slugOf(text);
  const matches = (topics ?? [])
    .filter((t) => (slug ? slugOf(t.name).includes(slug) : t.pinned || all.includes(t.id)))
    .sort((a, b) => Number(b.pinned) - Number(a.pinned) || a.name.localeCompare(b.name));
  const exact = (topics ?? []).find((t) => slugOf(t.name) === slug);
  const onEnter = () => {
    if (!slug) return;
    if (exact) {
      if (!pinned.includes(exact.id)) add(exact);
    } else if (api.createTopic) create(slug);
  };

  const menuStyle: CSSProperties = { position: 'fixed', left: -9999, top: -9999 };
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();

  return (
    <div
      ref={root}
      className={`share-topic-editor is-compact${open ? ' is-open' : ''}`}
      data-zuvor-part="card-topics"
      onClick={stop}
      onContextMenu={stop}
    >
      {pinnedKnown.map((topic) => {
        const on = activeTopics.has(topic.id);
        return (
          <span
            key={topic.id}
            className={`zuvo-topic-chip${on ? ' is-active' : ''}`}
            style={chipStyle(topic.name, on)}
          >
            <button
              type="button"
              className="zuvo-topic-chip__name"
              title={`#${topic.name}`}
              onClick={() => props.onTopic(topic.id)}
            >
              #{topic.name}
            </button>
            <button
              type="button"
              className="zuvo-topic-chip__remove"
              aria-label={`Remove #${topic.name}`}
              title="Remove topic"
              disabled={busy}
              onClick={() => remove(topic.id)}
            >
              ×
            </button>
          </span>
        );
      })}
      {api.setShareTopics && (
        <button
          ref={addButton}
          type="button"
          className="zuvo-topic-add"
          aria-label="Add topic"
          onClick={() => (open === 'add' ? close() : (setOpen('add'), setError(null)))}
        >
          +
        </button>
      )}
      {suggestions.length > 0 && (
        <button
          ref={suggestButton}
          type="button"
          className="zuvo-topic-suggested"
          aria-label={`${suggestions.length} suggested topic${suggestions.length === 1 ? '' : 's'}`}
          title={`${suggestions.length} suggested topic${suggestions.length === 1 ? '' : 's'}`}
          onClick={() => (open === 'suggested' ? close() : (setOpen('suggested'), setError(null)))}
        >
          {suggestions.length} suggested
        </button>
      )}
      {open &&
        createPortal(
          <div
            ref={menu}
            className="zuvo-topic-menu"
            data-zuvor-part={open === 'add' ? 'topic-menu' : 'topic-suggestions'}
            role="dialog"
            aria-label={open === 'add' ? 'Add topic' : 'Suggested topics'}
            style={menuStyle}
            onClick={stop}
            onMouseDown={stop}
          >
            {open === 'add' ? (
              <>
                <input
                  autoFocus
                  maxLength={kTopicMax}
                  spellCheck={false}
                  placeholder="find_or_create_topic"
                  aria-label="Find or create topic"
                  value={text}
                  onChange={(e) => setText(liveSlugOf(e.target.value))}
                  onBlur={() => setText((t) => slugOf(t))}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      onEnter();
                    }
                  }}
                />
                <div className="zuvo-topic-menu__list">
                  {topics === null ? (
                    <div className="zuvo-topic-menu__note">Loading topics...</div>
                  ) : matches.length === 0 ? (
                    <div className="zuvo-topic-menu__note">
                      {slug ? 'No matches' : 'No saved topics yet'}
                    </div>
                  ) : (
                    matches.map((topic) => {
                      const has = pinned.includes(topic.id);
                      const disabled = busy || has || (!topic.pinned && !api.pinTopic);
                      return (
                        <button
                          key={topic.id}
                          type="button"
                          className="zuvo-topic-menu__row"
                          disabled={disabled}
                          onClick={() => add(topic)}
                        >
                          <span className="zuvo-topic-chip" style={chipStyle(topic.name, has)}>
                            #{topic.name}
                          </span>
                          <span className="zuvo-topic-menu__status">
                            {has ? 'Added' : topic.pinned ? 'Add' : 'Accept'}
                          </span>
                        </button>
                      );
                    })
                  )}
                </div>
                {slug && !exact && api.createTopic && (
                  <button
                    type="button"
                    className="zuvo-topic-menu__create"
                    disabled={busy}
                    onClick={() => create(slug)}
                  >
                    Create #{slug}
                  </button>
                )}
              </>
            ) : (
              <>
                <div className="zuvo-topic-menu__head">
                  <strong>Suggested topics</strong>
                  <button
                    type="button"
                    className="zuvor-link-button"
                    disabled={busy || acceptable.length === 0}
                    onClick={() => acceptAll(acceptable)}
                  >
                    Accept all
                  </button>
                  {api.dismissShareTopicSuggestion && (
                    <button
                      type="button"
                      className="zuvor-link-button"
                      disabled={busy}
                      onClick={() => dismiss(suggestions, "Couldn't dismiss suggestions")}
                    >
                      Dismiss all
                    </button>
                  )}
                </div>
                {suggestions.map((topic) => (
                  <div key={topic.id} className="zuvo-topic-menu__row">
                    <span
                      className="zuvo-topic-chip is-outlined"
                      style={chipStyle(topic.name, false)}
                    >
                      #{topic.name}
                    </span>
                    <button
                      type="button"
                      className="zuvor-link-button"
                      aria-label={`Accept #${topic.name}`}
                      disabled={busy || (!topic.pinned && !api.pinTopic)}
                      onClick={() => acceptAll([topic])}
                    >
                      Accept
                    </button>
                    {api.dismissShareTopicSuggestion && (
                      <button
                        type="button"
                        className="zuvor-link-button"
                        aria-label={`Dismiss #${topic.name}`}
                        disabled={busy}
                        onClick={() => dismiss([topic], null)}
                      >
                        Dismiss
                      </button>
                    )}
                  </div>
                ))}
              </>
            )}
            {error && (
              <div className="zuvo-topic-menu__error" role="alert">
                {error}
              </div>
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}
