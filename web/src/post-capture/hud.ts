// The main page's side of the post-capture panel: the payload it shows at
// the end of an upload, the user's panel preferences, and the polling that
// moves a processed Zuvo from "processing" to ready or failed.
import { api, type TokenProvider } from '../api';
import { invoke } from '../native';
import { mediaFamily } from '../records/mediaTypes';
import { reportFailure } from '../telemetry/report';

export type ProcessingState = 'processing' | 'ready' | 'failed';
export type ProcessingPhase =
  'saving_segments' | 'transcribing' | 'describing' | 'thumbnailing' | 'ready' | 'failed';

export interface PostCaptureHudPayload {
  shareId: string;
  viewerUrl: string;
  contentType: string;
  title: string | null;
  previewUrl: string | null;
  autoCloseMs: number | null;
  notice: 'missing_audio' | null;
  processingState: ProcessingState;
  processingPhase: ProcessingPhase | null;
}

export type HudMode = 'timer' | 'stay' | 'off';
export const hudModeKey = 'zuvor:post-capture-hud:mode';
export const hudSecondsKey = 'zuvor:post-capture-hud:seconds';
const kDefaultSeconds = 30;
const kMinSeconds = 5;
const kMaxSeconds = 300;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A refused store keeps the defaults.
  }
}

export function hudMode(): HudMode {
  const mode = read(hudModeKey);
  return mode === 'stay' || mode === 'off' ? mode : 'timer';
}

export function hudSeconds(): number {
  const text = read(hudSecondsKey);
  const value = text === null ? NaN : Number(text);
  if (!Number.isFinite(value) || value < kMinSeconds || value > kMaxSeconds) return kDefaultSeconds;
  return Math.round(value);
}

export const setHudMode = (mode: HudMode) => write(hudModeKey, mode);
export const setHudSeconds = (seconds: number) =>
  write(hudSecondsKey, String(Math.min(kMaxSeconds, Math.max(kMinSeconds, Math.round(seconds)))));

export function autoCloseMs(): number | null {
  return hudMode() === 'timer' ? hudSeconds() * 1000 : null;
}

export interface HudItem {
  shareId: string;
  viewerUrl: string;
  contentType: string;
  title?: string | null;
  previewUrl?: string | null;
  processingState?: ProcessingState;
  processingPhase?: ProcessingPhase | null;
  notice?: 'missing_audio' | null;
}

let current: PostCaptureHudPayload | null = null;

export function buildPayload(item: HudItem): PostCaptureHudPayload {
  const notice = item.notice ?? null;
  return {
    shareId: item.shareId,
    viewerUrl: item.viewerUrl,
    contentType: item.contentType,
    title: item.title ?? null,
    previewUrl: item.previewUrl ?? null,
    processingState: item.processingState ?? 'ready',
    processingPhase: item.processingPhase ?? null,
    notice,
    autoCloseMs: notice ? null : autoCloseMs(),
  };
}

// Shows the panel for a finished upload; nothing in mode "off".
export async function showHud(item: HudItem): Promise<void> {
  if (hudMode() === 'off') return;
  const payload = buildPayload(item);
  current = payload;
  await invoke('show_post_capture_hud', { payload }).catch(() => {});
}

// An update for the Zuvo the panel shows; an update for another is
// dropped, so a late poll of an earlier upload cannot overwrite it.
export async function updateHud(item: HudItem): Promise<void> {
  if (hudMode() === 'off' || !current || current.shareId !== item.shareId) return;
  const payload = buildPayload({
    ...item,
    previewUrl: current.previewUrl ?? item.previewUrl ?? null,
    notice: item.notice ?? current.notice,
  });
  current = payload;
  await invoke('update_post_capture_hud', { payload }).catch(() => {});
}

export async function updateHudPreview(shareId: string, previewUrl: string): Promise<void> {
  if (hudMode() === 'off' || !current || current.shareId !== shareId) return;
  current = { ...current, previewUrl };
  await invoke('update_post_capture_hud', { payload: current }).catch(() => {});
}

// The waits between polls: 1 s, growing by half a second up to 8 s.
export const pollDelay_ms = (round: number) => Math.min(1000 + 500 * round, 8000);
const kPollRounds = 90;

interface ShareSnapshot {
  processingFailed?: boolean;
  processingDone?: boolean;
  processingPhase?: string | null;
  transcriptStatus?: string | null;
  descriptionStatus?: string | null;
  audioTrack?: string | null;
  hasVoice?: boolean;
  voiceNote?: unknown;
  thumbnailUrl?: string | null;
  thumbnailFailed?: boolean;
  contentType?: string;
  title?: string | null;
}

// The panel's state and phase from a share's status record.
export function processingOf(
  share: ShareSnapshot,
  contentType: string,
): { state: ProcessingState; phase: ProcessingPhase } {
  if (share.processingFailed || share.processingPhase === 'failed') {
    return { state: 'failed', phase: 'failed' };
  }
  if (share.processingDone || share.processingPhase === 'ready') {
    return { state: 'ready', phase: 'ready' };
  }
  const hasVoice = Boolean(share.hasVoice || share.voiceNote);
  const transcriptPending =
    share.transcriptStatus === 'pending' && !(share.audioTrack === 'absent' && !hasVoice);
  const fallback: ProcessingPhase =
    share.descriptionStatus === 'pending'
      ? 'describing'
      : contentType.startsWith('video/') && !share.thumbnailUrl && !share.thumbnailFailed
        ? 'thumbnailing'
        : 'ready';
  const given = share.processingPhase as ProcessingPhase | null | undefined;
  let phase: ProcessingPhase;
  if (given) phase = given === 'transcribing' && !transcriptPending ? fallback : given;
  else phase = transcriptPending ? 'transcribing' : fallback;
  return { state: phase === 'ready' ? 'ready' : 'processing', phase };
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls the share while it is processed and updates the panel when its
// state, phase or notice change.
export async function pollProcessing(
  tokens: TokenProvider,
  item: HudItem & { audioRequested?: boolean },
  sleep: (ms: number) => Promise<unknown> = wait,
): Promise<void> {
  let etag: string | null = null;
  let sent = {
    state: item.processingState ?? 'processing',
    phase: item.processingPhase ?? null,
    notice: item.notice ?? null,
  };
  let title = item.title ?? null;
  let missingAudioTold = false;
  for (let round = 0; round < kPollRounds; round++) {
    await sleep(pollDelay_ms(round));
    let answer: { share: unknown; etag: string | null } | null;
    try {
      answer = (await api.getShareStatus(tokens, item.shareId, etag)) as typeof answer;
    } catch (error) {
      reportFailure(error, 'hud_processing_refresh', { shareId: item.shareId });
      continue;
    }
    if (!answer || answer.share === null || answer.share === undefined) continue;
    etag = answer.etag ?? etag;
    const share = answer.share as ShareSnapshot & { snapshot?: ShareSnapshot };
    const record: ShareSnapshot = { ...share, ...(share.snapshot ?? {}) };
    const { state, phase } = processingOf(record, item.contentType);
    let notice = sent.notice;
    const hasVoice = Boolean(record.hasVoice || record.voiceNote);
    if (item.audioRequested && record.audioTrack === 'absent' && !hasVoice && !missingAudioTold) {
      missingAudioTold = true;
      notice = 'missing_audio';
      reportFailure(
        new Error('Recording requested audio but has no audio track'),
        'recording_missing_audio',
        { shareId: item.shareId },
      );
    }
    if (typeof record.title === 'string' && record.title.trim() !== '') title = record.title;
    if (state !== sent.state || phase !== sent.phase || notice !== sent.notice) {
      sent = { state, phase, notice };
      await updateHud({
        ...item,
        title,
        processingState: state,
        processingPhase: phase,
        notice,
      });
    }
    if (state !== 'processing') return;
  }
}

// Titles that only say what kind of capture it was: the backend gives such
// an image a real title once it has described it.
export function isPlaceholderTitle(title: string | null | undefined): boolean {
  const text = (title ?? '').trim();
  return (
    text === '' ||
    text === 'Screenshot' ||
    /^Region \d+\s*[x\u00d7]\s*\d+$/.test(text) ||
    /^zuvor-\d{4}-?\d{2}-?\d{2}/.test(text)
  );
}

// The waits before each look for a described title: the description takes
// a few seconds, and is not worth asking about after half a minute.
const kTitleRefreshWaits_ms = [900, 1400, 2200, 3500, 5000, 7000];

// Looks for the title the backend gives an image with a placeholder title;
// once there, the tray and the panel take it.
export async function refreshTitle(
  tokens: TokenProvider,
  item: HudItem,
  sleep: (ms: number) => Promise<unknown> = wait,
): Promise<void> {
  for (const wait_ms of kTitleRefreshWaits_ms) {
    await sleep(wait_ms);
    let answer: { share: unknown; etag: string | null } | null;
    try {
      answer = (await api.getShareStatus(tokens, item.shareId, null)) as typeof answer;
    } catch (error) {
      reportFailure(error, 'hud_title_refresh', { shareId: item.shareId });
      return;
    }
    const share = (answer?.share ?? null) as (ShareSnapshot & { snapshot?: ShareSnapshot }) | null;
    if (!share) continue;
    const record: ShareSnapshot = { ...share, ...(share.snapshot ?? {}) };
    const title = typeof record.title === 'string' ? record.title.trim() : '';
    if (title !== '' && !isPlaceholderTitle(title)) {
      await invoke('tray_record_zuvo', { viewerUrl: item.viewerUrl, label: title }).catch(() => {});
      await updateHud({ ...item, title });
      return;
    }
    if (record.descriptionStatus !== 'pending') return;
  }
}

// The panel at the end of an upload: video and audio are shown processing
// and followed until the backend is done with them; every other kind is
// ready at once, and an image with a placeholder title waits for its real
// one. Resolves once the panel is asked to show; the following runs on.
export async function showUploadedHud(
  tokens: TokenProvider,
  item: HudItem & { audioRequested?: boolean },
): Promise<void> {
  const family = mediaFamily(item.contentType);
  const processed = family === 'video' || family === 'audio';
  const shown: HudItem & { audioRequested?: boolean } = processed
    ? { ...item, processingState: 'processing', processingPhase: item.processingPhase ?? null }
    : { ...item, processingState: 'ready', processingPhase: 'ready' };
  await showHud(shown);
  if (hudMode() === 'off') return;
  if (processed) void pollProcessing(tokens, shown).catch(() => {});
  else if (family === 'image' && isPlaceholderTitle(item.title)) {
    void refreshTitle(tokens, shown).catch(() => {});
  }
}
