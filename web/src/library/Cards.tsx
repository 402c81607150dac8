// The library's entries: the card of an own Zuvo, the card of a Zuvo
// someone shared, and the row of a Zuvo in the Trash.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
} from 'react';
import { Icon } from '../components/Icon';
import { ShareButton } from '../components/ShareButton';
import type { Topic } from '../records/libraryRecords';
import { TopicEditor, type TopicApi, type TopicChange } from './TopicEditor';
import type { ShareRecord, SharedWithMeItem } from '../records/schemas';
import { displayTitle, durationLabel, kindInfo, kindOf, relativeAge, topicColors } from './rules';
import { noteCardPictureLoaded } from './perf';

// Where a card's picture comes from: the library's preview store and the
// card's key in it. A card follows its own key, so a picture arriving
// draws its card again, not the page.
export interface PictureSource {
  urlOf(key: string): string | undefined;
  subscribe(listener: () => void): () => void;
}
export interface PictureRef {
  source: PictureSource;
  key: string;
}

const noSubscription = () => () => undefined;

export function usePictureUrl(picture: PictureRef | null | undefined): string | undefined {
  const source = picture?.source;
  const key = picture?.key;
  const subscribe = useCallback(
    (listener: () => void) => (source ? source.subscribe(listener) : noSubscription()),
    [source],
  );
  return useSyncExternalStore(subscribe, () =>
    source && key !== undefined ? source.urlOf(key) : undefined,
  );
}

export interface TopicName {
  id: string;
  name: string;
}

// Whether the backend is still working on the Zuvo (the card shows it and
// the library keeps asking).
export function transcriptWaiting(item: ShareRecord): boolean {
  return item.transcriptStatus === 'pending' && !(item.audioTrack === 'absent' && !item.hasVoice);
}

export function needsWatching(item: ShareRecord, givenUp: ReadonlySet<string>): boolean {
  if (item.descriptionStatus === 'pending' || transcriptWaiting(item)) return true;
  return kindOf(item.contentType) === 'videos' && !item.hasThumbnail && !givenUp.has(item.id);
}

function processingLabel(item: ShareRecord): string {
  if (transcriptWaiting(item)) return 'Transcribing…';
  if (item.descriptionStatus === 'pending') return 'Generating title…';
  return 'Generating thumbnail…';
}

function viewersTooltip(item: ShareRecord): string {
  const views = item.viewCount ?? 0;
  const opens = item.openCount ?? 0;
  if (views === 0) return 'Not opened yet';
  const head = `${views} viewer${views === 1 ? '' : 's'}`;
  if (opens === views) return `${head}\nEvery viewer has opened this once so far.`;
  return `${head} · ${opens} opens\n${views} distinct people opened this, ${opens} times between them.`;
}

function Picture({
  item,
  src,
  watching,
}: {
  item: ShareRecord;
  src: string | undefined;
  watching: boolean;
}) {
  const kind = kindOf(item.contentType);
  const info = kindInfo(kind);
  if (item.fileStatus !== 'ok') {
    const forbidden = item.fileStatus === 'forbidden';
    return (
      <div className="zuvo-card__placeholder">
        <span aria-hidden>{forbidden ? '🔒' : '⚠'}</span>
        <span>{forbidden ? 'No access' : 'Missing'}</span>
      </div>
    );
  }
  return (
    <div className={`zuvo-card__placeholder${kind === 'videos' ? ' is-video' : ''}`}>
      {!src && <Icon name={info.icon} size={44} style={{ color: info.color }} />}
      {src && (
        <img
          className="zuvo-card__image"
          src={src}
          alt=""
          width={480}
          height={300}
          loading="eager"
          decoding="async"
          draggable={false}
          onLoad={(e) => noteCardPictureLoaded(e.currentTarget)}
          onError={(e) => (e.currentTarget.style.visibility = 'hidden')}
        />
      )}
      {watching && (
        <div className="zuvo-card__processing" data-zuvor-part="zuvo-processing">
          <span className="zuvo-spinner" aria-hidden />
          {processingLabel(item)}
        </div>
      )}
      {(kind === 'videos' || kind === 'audio') && durationLabel(item.durationMs) && (
        <span className="zuvo-card__duration">{durationLabel(item.durationMs)}</span>
      )}
    </div>
  );
}

export interface ZuvoCardProps {
  item: ShareRecord;
  picture: PictureRef | null;
  list: boolean;
  selected: boolean;
  watching: boolean;
  showArchivedTag: boolean;
  topics: ReadonlyMap<string, TopicName>;
  activeTopics: ReadonlySet<string>;
  now: number;
  onClick: (event: MouseEvent) => void;
  onMenu: (event: MouseEvent) => void;
  onSelect: () => void;
  onArchive: () => void;
  onCopyLink: () => Promise<void>;
  onDelete: () => void;
  onTopic: (id: string) => void;
  // Set when the card's topics can be edited (outside the Trash).
  topicEditing?: {
    api: TopicApi;
    topics: readonly Topic[] | null;
    onChange: (change: TopicChange) => void;
    onTopicsChange: (topics: Topic[]) => void;
  };
  onToast: (message: string, ok: boolean) => void;
  openExternal?: (url: string) => Promise<void>;
}

// The voice note recorded over a Zuvo, played from its link on demand.
function VoiceButton({ item }: { item: ShareRecord }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => () => audio.current?.pause(), []);
  const duration = durationLabel(item.voiceDurationMs);
  const label = playing ? 'Pause voice note' : `Play voice note${duration ? ` (${duration})` : ''}`;
  const toggle = () => {
    if (!audio.current) {
      const player = new Audio();
      player.preload = 'none';
      player.src = `${item.viewerUrl}/voice?ot=${encodeURIComponent(item.ownerToken ?? '')}`;
      player.onended = () => setPlaying(false);
      player.onpause = () => setPlaying(false);
      player.onplay = () => setPlaying(true);
      audio.current = player;
    }
    if (audio.current.paused) void audio.current.play().catch(() => setPlaying(false));
    else audio.current.pause();
  };
  return (
    <button
      type="button"
      className={`zuvo-card__voice${playing ? ' is-playing' : ''}`}
      data-zuvor-part="card-voice"
      title={label}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        toggle();
      }}
    >
      {playing ? '❚❚' : '🎙'}
    </button>
  );
}

export function ZuvoCard(props: ZuvoCardProps) {
  const { item, selected, topics, activeTopics } = props;
  const src = usePictureUrl(props.picture);
  const title = displayTitle(item);
  const archived = Boolean(item.archivedAt);
  const known = (item.pinnedTopicIds ?? item.topicIds ?? [])
    .map((id) => topics.get(id))
    .filter((t): t is TopicName => t !== undefined);
  return (
    <article
      className={`zuvo-card${selected ? ' is-selected' : ''}${props.list ? ' is-row' : ''}`}
      data-zuvor-part="zuvo-card"
      data-zuvo-id={item.id}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData('text/plain', item.viewerUrl);
        e.dataTransfer.setData('text/uri-list', item.viewerUrl);
        e.dataTransfer.effectAllowed = 'copy';
      }}
      onClick={props.onClick}
      onContextMenu={props.onMenu}
    >
      <div className="zuvo-card__thumb">
        <Picture item={item} src={src} watching={props.watching} />
        {item.hasVoice && <VoiceButton item={item} />}
        <button
          type="button"
          className={`zuvo-card__select${selected ? ' is-on' : ''}`}
          aria-label={selected ? 'Deselect zuvo' : 'Select zuvo'}
          aria-pressed={selected}
          onClick={(e) => {
            e.stopPropagation();
            props.onSelect();
          }}
        >
          {selected ? '✓' : ''}
        </button>
        <div className="zuvo-card__actions">
          <button
            type="button"
            className="zuvo-card__action"
            title={archived ? 'Restore' : 'Archive'}
            aria-label={archived ? 'Restore' : 'Archive'}
            onClick={(e) => {
              e.stopPropagation();
              props.onArchive();
            }}
          >
            <Icon name="archive" size={14} />
          </button>
          {archived ? (
            <button
              type="button"
              className="zuvo-card__action"
              title="Delete"
              aria-label="Delete"
              onClick={(e) => {
                e.stopPropagation();
                props.onDelete();
              }}
            >
              <Icon name="trash" size={14} />
            </button>
          ) : (
            <span
              className="zuvo-card__share"
              onClick={(e) => e.stopPropagation()}
              onContextMenu={(e) => e.stopPropagation()}
            >
              <ShareButton
                url={item.viewerUrl}
                title={title}
                onCopy={props.onCopyLink}
                onToast={props.onToast}
                openExternal={props.openExternal}
                size="xs"
                showLabel={false}
                variant="thumb"
                tooltip="Copy link · ▾ for more"
              />
            </span>
          )}
        </div>
      </div>
      <div className="zuvo-card__body">
        <div className="zuvo-card__title" title={title}>
          {title}
          {archived && props.showArchivedTag && <span className="zuvo-card__tag">Archived</span>}
        </div>
        {item.description?.trim() && (
          <div className="zuvo-card__description">{item.description.trim()}</div>
        )}
        <div className="zuvo-card__meta">
          <span>{relativeAge(item.createdAt, props.now)} ago</span>
          <span title={viewersTooltip(item)}>
            <Icon name="views" size={12} /> {item.viewCount ?? 0}
            {(item.openCount ?? 0) !== (item.viewCount ?? 0) && ` · ${item.openCount ?? 0}`}
          </span>
          {(item.commentCount ?? 0) > 0 && (
            <span title={`${item.commentCount} comment${item.commentCount === 1 ? '' : 's'}`}>
              <Icon name="comments" size={12} /> {item.commentCount}
            </span>
          )}
          {item.hasVoice && (
            <span
              title={`Voice note attached${durationLabel(item.voiceDurationMs) ? ` (${durationLabel(item.voiceDurationMs)})` : ''}`}
            >
              🎙
            </span>
          )}
          {(kindOf(item.contentType) === 'videos' || kindOf(item.contentType) === 'audio') &&
            item.transcriptStatus === 'ready' && (
              <span title="Transcript ready, click to read" data-zuvor-part="card-transcript">
                ¶
              </span>
            )}
        </div>
        {props.topicEditing ? (
          <TopicEditor
            shareId={item.id}
            topicIds={item.topicIds ?? []}
            pinnedTopicIds={item.pinnedTopicIds ?? []}
            topics={props.topicEditing.topics}
            activeTopics={activeTopics}
            api={props.topicEditing.api}
            onTopic={props.onTopic}
            onChange={props.topicEditing.onChange}
            onTopicsChange={props.topicEditing.onTopicsChange}
          />
        ) : (
          known.length > 0 && (
            <div className="zuvo-card__topics">
              {known.map((topic) => {
                const on = activeTopics.has(topic.id);
                const colors = topicColors(topic.name);
                return (
                  <button
                    key={topic.id}
                    type="button"
                    className={`zuvo-topic-chip${on ? ' is-active' : ''}`}
                    title={on ? `Remove #${topic.name} filter` : `Filter by #${topic.name}`}
                    style={{
                      background: on ? colors.activeBackground : colors.background,
                      borderColor: on ? 'var(--text)' : colors.border,
                      color: colors.text,
                      fontWeight: on ? 600 : undefined,
                    }}
                    onClick={(e) => {
                      e.stopPropagation();
                      props.onTopic(topic.id);
                    }}
                  >
                    #{topic.name}
                  </button>
                );
              })}
            </div>
          )
        )}
      </div>
    </article>
  );
}

function sharedBadge(item: SharedWithMeItem): string {
  const type = item.contentType.toLowerCase();
  const kind = kindOf(type);
  if (kind === 'videos') return durationLabel(item.durationMs) || 'Video';
  if (kind === 'audio') return durationLabel(item.durationMs) || 'Voice';
  if (type.startsWith('application/pdf')) return 'PDF';
  if (type.startsWith('text/markdown')) return 'Markdown';
  if (kind === 'images') return 'Screenshot';
  return 'Document';
}

export function SharedCard({
  item,
  picture,
  now,
  onOpen,
}: {
  item: SharedWithMeItem;
  picture: PictureRef | null;
  now: number;
  onOpen: () => void;
}) {
  const src = usePictureUrl(picture);
  const info = kindInfo(kindOf(item.contentType));
  const title = displayTitle({ ...item, createdAt: item.createdAt ?? item.lastViewedAt });
  return (
    <article
      className="zuvo-card is-shared"
      data-zuvor-part="shared-card"
      data-zuvo-id={item.shareId}
      onClick={onOpen}
    >
      <div className="zuvo-card__thumb">
        <div className="zuvo-card__placeholder">
          {src ? (
            <img className="zuvo-card__image" src={src} alt="" width={480} height={300} />
          ) : (
            <Icon name={info.icon} size={44} style={{ color: info.color }} />
          )}
        </div>
        <span className="zuvo-card__duration">{sharedBadge(item)}</span>
        <span className="zuvo-card__external" aria-hidden>
          ↗
        </span>
      </div>
      <div className="zuvo-card__body">
        <div className="zuvo-card__title" title={title}>
          {title}
        </div>
        <div className="zuvo-card__meta">
          {item.ownerName && <span>Shared by {item.ownerName}</span>}
          <span>Viewed {relativeAge(item.lastViewedAt, now)} ago</span>
        </div>
      </div>
    </article>
  );
}

export function TrashRow({
  item,
  picture,
  selected,
  now,
  onSelect,
  onRestore,
  onDeleteForever,
  onMenu,
}: {
  item: ShareRecord;
  picture: PictureRef | null;
  selected: boolean;
  now: number;
  onSelect: () => void;
  onRestore: () => void;
  onDeleteForever: () => void;
  onMenu: (event: MouseEvent) => void;
}) {
  const info = kindInfo(kindOf(item.contentType));
  const src = usePictureUrl(picture);
  return (
    <div
      className={`zuvo-trash-row${selected ? ' is-selected' : ''}`}
      data-zuvor-part="trash-row"
      data-zuvo-id={item.id}
      onContextMenu={onMenu}
    >
      <button
        type="button"
        className={`zuvo-card__select${selected ? ' is-on' : ''}`}
        aria-label={selected ? 'Deselect zuvo' : 'Select zuvo'}
        aria-pressed={selected}
        onClick={onSelect}
      >
        {selected ? '✓' : ''}
      </button>
      <div className="zuvo-trash-row__thumb">
        {item.hasThumbnail && src ? (
          <img src={src} alt="" />
        ) : (
          <Icon name={info.icon} size={20} style={{ color: info.color }} />
        )}
      </div>
      <div className="zuvo-trash-row__text">
        <div className="zuvo-card__title">{item.title?.trim() || 'Untitled'}</div>
        <div className="zuvo-card__meta">
          Deleted {relativeAge(item.deletedAt ?? item.createdAt, now)} ago
        </div>
      </div>
      <button type="button" className="zuvor-button" onClick={onRestore}>
        Restore
      </button>
      <button type="button" className="zuvor-button zuvor-button--danger" onClick={onDeleteForever}>
        Delete forever
      </button>
    </div>
  );
}
