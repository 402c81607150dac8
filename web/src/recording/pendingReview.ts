// The page's own record of a stopped screen recording whose upload has not
// succeeded yet: written right after the stop, cleared once the upload is
// done, offered back by the recovery banner otherwise.
import type { PreparedRecording, VideoSegmentFile } from './recordingTypes';

const keyPrefix = 'zuvor.pending_review_recording';
export const pendingReviewKey = (userId: string) => `${keyPrefix}::${userId}`;

export interface PendingReviewRecord {
  path: string;
  size_bytes: number;
  duration_ms: number;
  with_audio: boolean;
  started_at_ms: number;
  draft_share_id: string | null;
  live_transcript: boolean;
  computer_audio: boolean;
  native_segment_only: false;
  native_video_segments: boolean;
  native_video_segments_partial: boolean;
  native_video_segment_files: VideoSegmentFile[] | null;
}

// A recording to offer back, from the recorder's breadcrumb or from the
// record above; the flags default to false.
export interface RecoveredRecording {
  path: string;
  size_bytes: number;
  started_at_ms: number;
  with_audio: boolean;
  duration_ms?: number | null;
  draft_share_id: string | null;
  live_transcript: boolean;
  computer_audio: boolean;
  native_segment_only: boolean;
  native_video_segments: boolean;
  native_video_segments_partial: boolean;
  native_video_segment_files: VideoSegmentFile[];
}

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function recordFromPrepared(prepared: PreparedRecording, now: number): PendingReviewRecord {
  return {
    path: prepared.path,
    size_bytes: prepared.sizeBytes,
    duration_ms: prepared.durationMs,
    with_audio: prepared.withAudio,
    started_at_ms: now - prepared.durationMs,
    draft_share_id: prepared.draftShareId,
    live_transcript: prepared.liveTranscript,
    computer_audio: prepared.computerAudio,
    native_segment_only: false,
    native_video_segments: prepared.nativeVideoSegments,
    native_video_segments_partial: prepared.nativeVideoSegmentsPartial,
    native_video_segment_files: prepared.nativeVideoSegmentFiles,
  };
}

export function writePendingReview(userId: string | null, record: PendingReviewRecord): void {
  if (!userId) return;
  try {
    storage()?.setItem(pendingReviewKey(userId), JSON.stringify(record));
  } catch {
    // A full store: the recorder's own breadcrumb still covers a crash.
  }
}

export function clearPendingReview(userId: string | null): void {
  if (!userId) return;
  try {
    storage()?.removeItem(pendingReviewKey(userId));
  } catch {
    // Nothing to clear in a refused store.
  }
}

// The stored record, or null when there is none or it is not usable.
// Reading also removes the older record kept without a user.
export function readPendingReview(userId: string | null): RecoveredRecording | null {
  const store = storage();
  if (!store) return null;
  try {
    store.removeItem(keyPrefix);
  } catch {
    // The old record stays; it is never read.
  }
  if (!userId) return null;
  let value: unknown;
  try {
    value = JSON.parse(store.getItem(pendingReviewKey(userId)) ?? 'null');
  } catch {
    return null;
  }
  return recoveredFrom(value);
}

export function recoveredFrom(value: unknown): RecoveredRecording | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.path !== 'string' || r.path === '') return null;
  if (typeof r.size_bytes !== 'number' || !Number.isFinite(r.size_bytes)) return null;
  if (typeof r.started_at_ms !== 'number' || !Number.isFinite(r.started_at_ms)) return null;
  const files = r.native_video_segment_files;
  if (files !== undefined && files !== null && !Array.isArray(files)) return null;
  const flag = (name: string) => r[name] === true;
  return {
    path: r.path,
    size_bytes: r.size_bytes,
    started_at_ms: r.started_at_ms,
    with_audio: flag('with_audio'),
    duration_ms: typeof r.duration_ms === 'number' ? r.duration_ms : null,
    draft_share_id: typeof r.draft_share_id === 'string' ? r.draft_share_id : null,
    live_transcript: flag('live_transcript'),
    computer_audio: flag('computer_audio'),
    native_segment_only: flag('native_segment_only'),
    native_video_segments: flag('native_video_segments'),
    native_video_segments_partial: flag('native_video_segments_partial'),
    native_video_segment_files: (files as VideoSegmentFile[] | null | undefined) ?? [],
  };
}
