// Recordings left behind: one the recorder found after a crash, or one the
// page stopped but never finished uploading. Found, offered, uploaded or
// discarded here; the banner shows them.
import { api, type TokenProvider } from '../api';
import { invoke } from '../native';
import { reportFailure } from '../telemetry/report';
import type { UploadResult } from '../upload';
import {
  clearPendingReview,
  readPendingReview,
  recoveredFrom,
  type RecoveredRecording,
} from './pendingReview';
import { uploadRecording } from './recordingUpload';
import type { PreparedRecording } from './recordingTypes';

export interface UnrecoverableNotice {
  path: string;
  started_at_ms: number;
  draft_share_id: string | null;
}

// Without a duration of its own a recording counts from its start to now.
const kMinRecoveredDuration_ms = 1000;

export async function findRecovery(userId: string | null): Promise<RecoveredRecording | null> {
  try {
    const native = await invoke<unknown>('get_recording_recovery');
    const found = recoveredFrom(native);
    if (found) return found;
  } catch (error) {
    reportFailure(error, 'get_recording_recovery_failed');
  }
  return readPendingReview(userId);
}

// The notice of a crashed recording that could not be rebuilt; its draft
// share waits for nothing any more and is deleted.
export async function findUnrecoverableNotice(
  tokens: TokenProvider,
): Promise<UnrecoverableNotice | null> {
  let notice: UnrecoverableNotice | null;
  try {
    notice = await invoke<UnrecoverableNotice | null>('get_unrecoverable_recording_notice');
  } catch (error) {
    reportFailure(error, 'get_unrecoverable_recording_notice_failed');
    return null;
  }
  if (!notice || typeof notice.path !== 'string') return null;
  if (notice.draft_share_id) {
    await api
      .deleteShare(tokens, notice.draft_share_id)
      .catch((error: unknown) => reportFailure(error, 'delete_unrecoverable_recording_draft'));
  }
  return notice;
}

export function recoveredDuration(recording: RecoveredRecording, now = Date.now()): number {
  const given = recording.duration_ms;
  if (typeof given === 'number' && given > 0) return given;
  return Math.max(kMinRecoveredDuration_ms, now - recording.started_at_ms);
}

export function preparedFromRecovered(
  recording: RecoveredRecording,
  now = Date.now(),
): PreparedRecording {
  return {
    path: recording.path,
    sizeBytes: recording.size_bytes,
    durationMs: recoveredDuration(recording, now),
    withAudio: recording.with_audio,
    uploadOptions: {},
    cam: null,
    draftShareId: recording.draft_share_id,
    liveTranscript: recording.live_transcript,
    computerAudio: recording.computer_audio,
    nativeSegmentOnly: false,
    nativeVideoSegments: recording.native_video_segments,
    nativeVideoSegmentsPartial: recording.native_video_segments_partial,
    nativeVideoSegmentFiles: recording.native_video_segment_files,
  };
}

export async function uploadRecovered(
  tokens: TokenProvider,
  userId: string | null,
  recording: RecoveredRecording,
  upload: (
    tokens: TokenProvider,
    prepared: PreparedRecording,
  ) => Promise<UploadResult> = uploadRecording,
): Promise<UploadResult> {
  if (recording.path.toLowerCase().endsWith('.wav')) {
    // An audio-only take goes through the audio upload, which the
    // audio-only recorder brings.
    throw new Error('Audio recordings can be recovered once audio uploads are available');
  }
  const result = await upload(tokens, preparedFromRecovered(recording));
  clearPendingReview(userId);
  return result;
}

export async function discardRecovered(
  userId: string | null,
  recording: RecoveredRecording,
): Promise<void> {
  clearPendingReview(userId);
  await invoke('discard_recording_file', { filePath: recording.path }).catch((error: unknown) =>
    reportFailure(error, 'discard_recording_recovery_failed'),
  );
  for (const file of recording.native_video_segment_files) {
    await invoke('delete_upload_temp_file', { filePath: file.path }).catch(() => {});
  }
}

export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '-';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(2)} GB`;
}

export function timeText(startedAtMs: number, now = new Date()): string {
  const at = new Date(startedAtMs);
  const sameDay =
    at.getFullYear() === now.getFullYear() &&
    at.getMonth() === now.getMonth() &&
    at.getDate() === now.getDate();
  if (sameDay) {
    return `today at ${at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })}`;
  }
  return at.toLocaleString(undefined, {
    dateStyle: 'medium',
    timeStyle: 'short',
  });
}
