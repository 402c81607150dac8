// What the page does to a recording file between its stop and the moment
// the backend owns it: quiet audio boosted, a large video compressed, its
// audio handed over as the transcript source (whole, or in chunks for long
// recordings), the camera side track attached, a missing track told.
import { api, type TokenProvider } from '../api';
import { isTransientNetworkFailure } from '../api/errors';
import { invoke } from '../native';
import { errorMessage, lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import type { CamSegment } from './recordingTypes';

export const compressPreferenceKey = 'zuvor:capture:compress-large-videos';
// Recordings longer than this reach the transcript in chunks of this length.
export const kTranscriptChunk_ms = 600_000;
// Recordings this long are sent as they are: compressing an hour of video
// takes longer than sending it.
export const kNoCompressionFrom_ms = 3_600_000;
// A chunk whose post failed on the network is sent again after these waits.
const kChunkRetryWaits_ms = [2000, 6000];
const kBreadcrumbMessage_chars = 240;

export interface RecordingFile {
  path: string;
  sizeBytes: number;
}

export function readCompressPreference(): boolean {
  try {
    return localStorage.getItem(compressPreferenceKey) !== '0';
  } catch {
    return true;
  }
}

export function writeCompressPreference(on: boolean): void {
  try {
    localStorage.setItem(compressPreferenceKey, on ? '1' : '0');
  } catch {
    // A refused store keeps the default (on).
  }
}

// A failure of a step that reads a temporary file that has already gone is
// a breadcrumb, not a failure; so is a chunk refused for want of an AI key.
function reportSendFailure(error: unknown, tag: string, extra?: Record<string, unknown>): void {
  const message = errorMessage(error);
  if (message.includes('No such file or directory') && message.includes('zuvor-upload-')) {
    lifecycleBreadcrumb(`${tag}_missing_temp_file`, {
      message: message.slice(0, kBreadcrumbMessage_chars),
    });
    return;
  }
  if (tag === 'attach_transcript_chunk' && message.includes('Add an OpenAI API key in Settings')) {
    lifecycleBreadcrumb(`${tag}_ai_unavailable`, extra);
    return;
  }
  reportFailure(error, tag, extra);
}

const statusOf = (error: unknown) => (error as { status?: unknown } | null)?.status;

interface RepairAnswer {
  repaired: boolean;
  path: string;
  size_bytes: number;
  peak_dbfs: number | null;
  gain_db: number | null;
}

// The repaired file, or null when nothing was changed (or the repair failed).
export async function repairQuietAudio(
  file: RecordingFile,
  durationMs: number,
): Promise<RecordingFile | null> {
  try {
    const answer = await invoke<RepairAnswer>('repair_recording_audio_if_quiet', {
      filePath: file.path,
    });
    if (!answer?.repaired) return null;
    lifecycleBreadcrumb('recording_audio_repaired', {
      peakDbfs: answer.peak_dbfs,
      gainDb: answer.gain_db,
      durationMs,
    });
    return { path: answer.path, sizeBytes: answer.size_bytes };
  } catch (error) {
    reportFailure(error, 'repair_recording_audio');
    return null;
  }
}

export type CompressionOutcome =
  | {
      skipped: true;
      skipped_by_pref: boolean;
      skipped_long_recording: boolean;
      duration_ms: number;
    }
  | { skipped: false; file: RecordingFile; compressed: boolean; before_bytes: number };

export async function compressIfLarge(
  file: RecordingFile,
  durationMs: number,
  repaired: boolean,
): Promise<CompressionOutcome> {
  const byPref = !readCompressPreference();
  const long = durationMs >= kNoCompressionFrom_ms;
  if (repaired || byPref || long) {
    return {
      skipped: true,
      skipped_by_pref: byPref,
      skipped_long_recording: long,
      duration_ms: durationMs,
    };
  }
  try {
    const answer = await invoke<{ path: string; size_bytes: number; compressed: boolean }>(
      'compress_recording_if_large',
      { filePath: file.path },
    );
    return {
      skipped: false,
      file: { path: answer.path, sizeBytes: answer.size_bytes },
      compressed: answer.compressed === true,
      before_bytes: file.sizeBytes,
    };
  } catch {
    // The uncompressed file is sent instead.
    return { skipped: false, file, compressed: false, before_bytes: file.sizeBytes };
  }
}

async function readBytes(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>('fs_read_bytes', { path }));
}

const discard = (filePath: string) =>
  invoke('discard_recording_file', { filePath }).then(
    () => true,
    () => false,
  );

// The recording's audio as one file: whether the backend got it.
export async function attachWholeAudio(
  tokens: TokenProvider,
  shareId: string,
  recordingPath: string,
): Promise<boolean> {
  let extracted: string | null;
  try {
    extracted = await invoke<string | null>('extract_audio_from_recording', {
      filePath: recordingPath,
    });
  } catch (error) {
    reportFailure(error, 'extract_audio_invoke');
    return false;
  }
  if (!extracted) {
    lifecycleBreadcrumb('extract_audio_unsupported', { shareId });
    return false;
  }
  try {
    const bytes = await readBytes(extracted);
    await api.attachExtractedAudio(tokens, shareId, bytes, 'audio/mp4');
    return true;
  } catch (error) {
    if (statusOf(error) !== 413) reportSendFailure(error, 'attach_extracted_audio', { shareId });
    return false;
  } finally {
    await discard(extracted);
  }
}

interface AudioChunk {
  index: number;
  path: string;
  start_ms: number;
  end_ms: number;
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The recording's audio in ten-minute chunks, one at a time; the whole audio
// stands in when a chunk could not be sent.
export async function attachAudioChunks(
  tokens: TokenProvider,
  shareId: string,
  recordingPath: string,
  durationMs: number,
  replace: boolean,
): Promise<boolean> {
  let chunks: AudioChunk[];
  try {
    chunks = await invoke<AudioChunk[]>('extract_audio_chunks_from_recording', {
      filePath: recordingPath,
      chunkDurationMs: kTranscriptChunk_ms,
      durationMs: Math.round(durationMs),
    });
  } catch (error) {
    reportFailure(error, 'extract_audio_chunks_invoke');
    return false;
  }
  if (!chunks?.length) return false;
  const failed: AudioChunk[] = [];
  for (const [position, chunk] of chunks.entries()) {
    const last = position === chunks.length - 1;
    const sent = await sendChunk(tokens, shareId, chunk, {
      final: last && failed.length === 0,
      replace: replace && chunk.index === 0,
    });
    if (sent) {
      if (!(await discard(chunk.path))) {
        reportFailure(new Error(`could not delete ${chunk.path}`), 'discard_transcript_chunk');
      }
    } else {
      failed.push(chunk);
    }
  }
  if (failed.length === 0) return true;
  if (!(await attachWholeAudio(tokens, shareId, recordingPath))) return false;
  for (const chunk of failed) await discard(chunk.path);
  return true;
}

async function sendChunk(
  tokens: TokenProvider,
  shareId: string,
  chunk: AudioChunk,
  flags: { final: boolean; replace: boolean },
): Promise<boolean> {
  let bytes: Uint8Array;
  try {
    bytes = await readBytes(chunk.path);
  } catch (error) {
    reportSendFailure(error, 'attach_transcript_chunk', { shareId, index: chunk.index });
    return false;
  }
  for (let attempt = 0; ; attempt++) {
    try {
      await api.attachTranscriptChunk(tokens, shareId, bytes, 'audio/mp4', {
        index: chunk.index,
        startMs: chunk.start_ms,
        endMs: chunk.end_ms,
        final: flags.final,
        replace: flags.replace,
      });
      return true;
    } catch (error) {
      const retryWait = kChunkRetryWaits_ms[attempt];
      if (retryWait !== undefined && isTransientNetworkFailure(errorMessage(error))) {
        lifecycleBreadcrumb('attach_transcript_chunk_retry', {
          index: chunk.index,
          attempt: attempt + 1,
          message: errorMessage(error).slice(0, kBreadcrumbMessage_chars),
        });
        await wait(retryWait);
        continue;
      }
      reportSendFailure(error, 'attach_transcript_chunk', { shareId, index: chunk.index });
      return false;
    }
  }
}

// The transcript source of a recording: chunks for a long one, whole
// otherwise; `chunked` tells which reached the backend.
export async function attachTranscriptSource(
  tokens: TokenProvider,
  shareId: string,
  recordingPath: string,
  durationMs: number,
  replace = false,
): Promise<{ ok: boolean; chunked: boolean }> {
  if (durationMs > kTranscriptChunk_ms) {
    if (await attachAudioChunks(tokens, shareId, recordingPath, durationMs, replace)) {
      return { ok: true, chunked: true };
    }
  }
  return { ok: await attachWholeAudio(tokens, shareId, recordingPath), chunked: false };
}

// The camera side track, read from its temporary file, which goes either way.
export async function attachCamSegment(
  tokens: TokenProvider,
  shareId: string,
  cam: CamSegment,
): Promise<void> {
  try {
    const bytes = await readBytes(cam.path);
    await api.attachCam(tokens, shareId, bytes, cam.mimeType, cam.durationMs, cam.offsetMs);
  } catch (error) {
    reportSendFailure(error, 'attach_cam', { shareId });
  } finally {
    await invoke('delete_upload_temp_file', { filePath: cam.path }).catch(() => {});
  }
}

export async function markAudioAbsent(tokens: TokenProvider, shareId: string): Promise<void> {
  await api
    .markAudioTrackAbsent(tokens, shareId)
    .catch((error: unknown) => reportFailure(error, 'mark_audio_track_absent', { shareId }));
}
