// The upload of a stopped (or recovered) screen recording, written over
// the pipeline's common steps: post-processing first, then the share, the
// file from its path and completion, which gives the link the post-capture
// panel shows. Everything the link does not need follows it: the
// thumbnail, the transcript's audio, the camera side track and the
// keyframes, each of which reads the file (or a part of it) and would make
// a long take's link wait on its length. Recording uploads keep no retry: a
// failed one is offered again by the recovery banner.
import { api, type TokenProvider } from '../api';
import { invoke } from '../native';
import { pollProcessing, showHud, updateHudPreview } from '../post-capture/hud';
import { errorMessage, lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import {
  announce,
  CaptureStepError,
  createOrStart,
  createUploadTimer,
  finalize,
  finish,
  fire,
  newUploadState,
  runAttempt,
  sendToStorage,
  uploadEvents,
  type UploadResult,
  type UploadState,
} from '../upload';
import {
  attachCamSegment,
  attachTranscriptSource,
  compressIfLarge,
  kTranscriptChunk_ms,
  markAudioAbsent,
  repairQuietAudio,
} from './postProcessing';
import { attachThumbnail } from '../previews/attach';
import {
  dataUrlOf,
  keyframeBoundary,
  keyframesBody,
  kLocalPosterSide_px,
  kPosterSide_px,
  recordingStill,
  recordingThumbnail,
  uploadRecordingKeyframes,
} from './previews';
import type { PreparedRecording, VideoSegmentFile } from './recordingTypes';

// Recordings shorter than a second are still named for one.
const kMinTitleDuration_ms = 1000;

export function durationLabel(durationMs: number): string {
  const seconds = Math.round(Math.max(kMinTitleDuration_ms, durationMs) / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function recordingTitle(prepared: PreparedRecording): string {
  const given = prepared.uploadOptions.title?.trim();
  return given ? given : `New recording ${durationLabel(prepared.durationMs)}`;
}

const discardFile = (filePath: string) =>
  invoke('discard_recording_file', { filePath }).catch(() => {});

// The recording's local poster, as the pending entry's preview, from the
// still the thumbnail is made of too.
async function localPreview(
  prepared: PreparedRecording,
  still: Promise<Uint8Array | null>,
): Promise<string | null> {
  if (prepared.localPreviewUri) return prepared.localPreviewUri;
  const poster = await recordingThumbnail(prepared.path, kLocalPosterSide_px, await still);
  return poster ? dataUrlOf(poster) : null;
}

export interface RecordingUploadOptions {
  // The pending entry of an earlier attempt, which this one continues.
  tempId?: string;
}

export async function uploadRecording(
  tokens: TokenProvider,
  prepared: PreparedRecording,
  options: RecordingUploadOptions = {},
): Promise<UploadResult> {
  const deps = { tokens };
  const state = newUploadState({
    draftShareId: prepared.draftShareId ?? undefined,
    namedSteps: true,
    tempId: options.tempId,
  });
  const title = recordingTitle(prepared);
  const description = prepared.uploadOptions.description?.trim() || undefined;
  const timer = createUploadTimer('recording');
  announce(state, {
    contentType: 'video/mp4',
    title,
    durationMs: prepared.durationMs,
    sizeBytes: prepared.sizeBytes,
    localPreviewUri: prepared.localPreviewUri,
  });
  // One still of the first seconds serves the preview and the thumbnail.
  const still = recordingStill(prepared.path).catch(() => null);
  const preview = localPreview(prepared, still)
    .then((uri) => {
      if (uri && uri !== prepared.localPreviewUri) {
        fire(uploadEvents.meta, { tempId: state.tempId, localPreviewUri: uri });
      }
      return uri;
    })
    .catch(() => null);

  try {
    const result = await runAttempt(
      state,
      () =>
        prepared.nativeVideoSegments && prepared.draftShareId
          ? segmentedCompletion(tokens, state, prepared, title, preview, timer)
          : wholeFileUpload(deps, state, prepared, title, description, { still, preview }, timer),
      (uploaded, total) => timer.progress(uploaded, total),
    );
    timer.end({ ok: true, source: 'recording', content_type: 'video/mp4' });
    return result;
  } catch (error) {
    timer.end({
      ok: false,
      source: 'recording',
      content_type: 'video/mp4',
      error: errorMessage(error),
    });
    throw error;
  }
}

async function wholeFileUpload(
  deps: { tokens: TokenProvider },
  state: UploadState,
  prepared: PreparedRecording,
  title: string,
  description: string | undefined,
  previews: RecordingPreviews,
  timer: ReturnType<typeof createUploadTimer>,
): Promise<UploadResult> {
  const { tokens } = deps;
  let file = { path: prepared.path, sizeBytes: prepared.sizeBytes };
  let repaired = false;
  if (prepared.withAudio) {
    const fixed = await repairQuietAudio(file, prepared.durationMs);
    if (fixed) {
      repaired = true;
      if (fixed.sizeBytes !== file.sizeBytes) {
        fire(uploadEvents.meta, { tempId: state.tempId, sizeBytes: fixed.sizeBytes });
      }
      file = fixed;
    }
  }
  const compressStarted = performance.now();
  const compression = await compressIfLarge(file, prepared.durationMs, repaired);
  const compress_ms = performance.now() - compressStarted;
  if (compression.skipped) {
    timer.phase('compress', compress_ms, {
      skipped_by_pref: compression.skipped_by_pref,
      skipped_long_recording: compression.skipped_long_recording,
      duration_ms: compression.duration_ms,
    });
  } else {
    timer.phase('compress', compress_ms, {
      compressed: compression.compressed,
      before_bytes: compression.before_bytes,
      after_bytes: compression.file.sizeBytes,
    });
    file = compression.file;
  }
  const contentType = file.path.toLowerCase().endsWith('.mov') ? 'video/quicktime' : 'video/mp4';

  const target = await timer.time('create', () =>
    createOrStart(deps, state, {
      contentType: 'video/mp4',
      sizeBytes: file.sizeBytes,
      durationMs: Math.round(prepared.durationMs),
      title,
      ...(description ? { description } : {}),
      ...(prepared.uploadOptions.meetingContext
        ? { meetingContext: prepared.uploadOptions.meetingContext }
        : {}),
    } as Parameters<typeof createOrStart>[2]),
  );
  const shareId = state.shareId!;
  const sourcePath = file.path;

  const storageRef = await timer.time('upload', () =>
    sendToStorage(state, target, sourcePath, contentType),
  );
  if (!prepared.withAudio) await markAudioAbsent(tokens, shareId);

  const viewerUrl = await timer.time('finalize', () => finalize(deps, state, storageRef));
  await finish(state, { viewerUrl, label: title });
  void afterTheLink(tokens, { shareId, viewerUrl, title, sourcePath }, prepared, previews);
  if (prepared.nativeVideoSegmentsPartial) {
    await api
      .clearMediaSegments(tokens, shareId)
      .catch((error: unknown) =>
        reportFailure(error, 'clear_partial_live_video_segments', { shareId }),
      );
  }
  return { shareId, viewerUrl, sizeBytes: file.sizeBytes };
}

// The still of the recording's first seconds and the local preview made
// of it, both begun when the upload is announced.
interface RecordingPreviews {
  still: Promise<Uint8Array | null>;
  preview: Promise<string | null>;
}

// The completed share whose link the panel shows.
interface CompletedRecording {
  shareId: string;
  viewerUrl: string;
  title: string;
  // The file that was sent (the repaired or compressed one, if any).
  sourcePath: string;
}

// The panel with the link first; then the work that follows the link,
// none of which the link needs: the thumbnail (from the still the preview
// was made of), the transcript's audio (whole, or in chunks for a long
// take), the camera side track and the keyframes. The file has then done
// its work and goes, so that neither the recovery banner nor the
// recorder's breadcrumb offers it again.
async function afterTheLink(
  tokens: TokenProvider,
  completed: CompletedRecording,
  prepared: PreparedRecording,
  previews: RecordingPreviews,
): Promise<void> {
  const { shareId, sourcePath } = completed;
  const processing = afterCompletion(
    tokens,
    shareId,
    completed.viewerUrl,
    completed.title,
    prepared,
    previews.preview,
  );
  await processing.shown;

  const thumbnail = previews.still
    .then((still) =>
      attachThumbnail({ tokens }, shareId, 'video', () =>
        recordingThumbnail(sourcePath, kPosterSide_px, still),
      ),
    )
    .catch((error: unknown) => reportFailure(error, 'attach_recording_thumbnail', { shareId }));
  const keyframes = thumbnail.then(() => uploadRecordingKeyframes(tokens, shareId, sourcePath));
  // The transcript source: none when the live transcript already covers
  // the recording, a replacement when it missed the computer's audio.
  const needsSource =
    prepared.withAudio &&
    (!prepared.liveTranscript || (prepared.liveTranscript && prepared.computerAudio));
  const transcript = needsSource
    ? transcriptSource(tokens, shareId, sourcePath, prepared)
    : Promise.resolve();
  const cam = prepared.cam ? attachCamSegment(tokens, shareId, prepared.cam) : Promise.resolve();
  await Promise.allSettled([keyframes, transcript, cam]);
  await discardFile(sourcePath);
  if (sourcePath !== prepared.path) await discardFile(prepared.path);
  await processing.polled;
}

// The recording's audio to the backend as its transcript's source, timed.
async function transcriptSource(
  tokens: TokenProvider,
  shareId: string,
  sourcePath: string,
  prepared: PreparedRecording,
): Promise<void> {
  const began = performance.now();
  const chunked = prepared.durationMs > kTranscriptChunk_ms;
  const sent = await attachTranscriptSource(
    tokens,
    shareId,
    sourcePath,
    prepared.durationMs,
    prepared.liveTranscript,
  ).catch(() => null);
  lifecycleBreadcrumb('recording_transcript_source', {
    shareId,
    ms: Math.round(performance.now() - began),
    ok: sent?.ok ?? false,
    chunked_transcript: chunked,
  });
}

// The panel for the new Zuvo, followed while the backend processes it:
// `shown` once the panel is up, `polled` once the processing has ended.
function afterCompletion(
  tokens: TokenProvider,
  shareId: string,
  viewerUrl: string,
  title: string,
  prepared: PreparedRecording,
  preview: Promise<string | null>,
): { shown: Promise<void>; polled: Promise<void> } {
  const item = {
    shareId,
    viewerUrl,
    contentType: 'video/mp4',
    title,
    previewUrl: null,
    processingState: 'processing' as const,
    processingPhase: null,
    audioRequested: prepared.withAudio,
  };
  const shown = showHud(item).then(() => {
    console.info(`[upload] post-capture panel asked for ${shareId}`);
    void preview.then((uri) => {
      if (uri) void updateHudPreview(shareId, uri);
    });
  });
  const polled = shown.then(() => pollProcessing(tokens, item)).catch(() => {});
  return { shown: shown.catch(() => {}), polled };
}

// Every live segment already reached the backend: the draft is completed
// from its segments and the file is not sent again.
async function segmentedCompletion(
  tokens: TokenProvider,
  state: UploadState,
  prepared: PreparedRecording,
  title: string,
  preview: Promise<string | null>,
  timer: ReturnType<typeof createUploadTimer>,
): Promise<UploadResult> {
  const shareId = prepared.draftShareId!;
  fire(uploadEvents.phase, { tempId: state.tempId, phase: 'finalizing' });
  fire(uploadEvents.zuvoCreated, { tempId: state.tempId, shareId });
  fire(uploadEvents.shareCreated, { tempId: state.tempId, shareId });
  await preview;
  if (!prepared.withAudio) await markAudioAbsent(tokens, shareId);
  const files = prepared.nativeVideoSegmentFiles;
  const durationMs = files.length
    ? Math.max(...files.map((f) => f.end_ms))
    : Math.max(1, prepared.durationMs);
  await api.completeSegmentedShare(tokens, shareId, durationMs).catch((error: unknown) => {
    throw new CaptureStepError('complete_segmented_share', errorMessage(error), { cause: error });
  });
  if (prepared.cam) await attachCamSegment(tokens, shareId, prepared.cam);
  await uploadSegmentKeyframes(tokens, shareId, files);
  for (const f of files) await discardFile(f.path);
  await discardFile(prepared.path);
  const record = (await api.getShare(tokens, shareId).catch(() => null)) as {
    viewerUrl?: unknown;
  } | null;
  const viewerUrl = typeof record?.viewerUrl === 'string' ? record.viewerUrl : '';
  for (const phase of ['create', 'upload', 'finalize']) {
    timer.phase(phase, 0, { segmented_native: true });
  }
  await finish(state, { viewerUrl, label: title });
  afterCompletion(tokens, shareId, viewerUrl, title, prepared, preview);
  lifecycleBreadcrumb('recording_segmented_completed', { shareId, segments: files.length });
  return { shareId, viewerUrl, sizeBytes: prepared.sizeBytes };
}

// Keyframes of several segment files, on one timeline and numbered from 0.
async function uploadSegmentKeyframes(
  tokens: TokenProvider,
  shareId: string,
  files: VideoSegmentFile[],
): Promise<void> {
  const frames: Array<{ idx: number; t_seconds: number; bytes: Uint8Array }> = [];
  for (const file of [...files].sort((a, b) => a.index - b.index)) {
    try {
      const found = await invoke<Array<{ idx: number; t_seconds: number; bytes: number[] }>>(
        'extract_keyframes',
        { videoPath: file.path },
      );
      for (const f of [...found].sort((a, b) => a.idx - b.idx)) {
        frames.push({
          idx: frames.length,
          t_seconds: f.t_seconds + file.start_ms / 1000,
          bytes: Uint8Array.from(f.bytes),
        });
      }
    } catch (error) {
      reportFailure(error, 'extract_keyframes_invoke', { shareId });
    }
  }
  if (frames.length === 0) return;
  const boundary = keyframeBoundary();
  await api
    .uploadKeyframes(tokens, shareId, keyframesBody(frames, boundary), boundary)
    .then((answer) =>
      lifecycleBreadcrumb('keyframes_uploaded', {
        shareId,
        inserted: (answer as { inserted?: unknown } | null)?.inserted ?? null,
      }),
    )
    .catch((error: unknown) => reportFailure(error, 'keyframes_upload', { shareId }));
}
