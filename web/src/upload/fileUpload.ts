// The file upload: a file the page holds (a dropped, pasted or recorded
// file), its dimensions and duration probed from the bytes.
import { api } from '../api';
import { showUploadedHud } from '../post-capture/hud';
import { attachThumbnail } from '../previews/attach';
import { imageThumbnail } from '../previews/ladder';
import type { MeetingContext } from '../records/schemas';
import { mediaFamily, normalizeMediaType } from '../records/mediaTypes';
import { reportFailure } from '../telemetry/report';
import { attachAudioWaveform, attachPdfPage, attachServerWaveform } from './followUp';
import { dataUrlOf } from './imageUpload';
import type { UploadResult } from './retry';
import {
  announce,
  createOrStart,
  deleteTempFile,
  finalize,
  finish,
  newUploadState,
  runAttempt,
  sendToStorage,
  writeTempFile,
  type UploadDeps,
} from './steps';
import { createUploadTimer } from './timing';

export interface FileUploadOptions {
  title?: string;
  description?: string;
  width?: number;
  height?: number;
  durationMs?: number;
  meetingContext?: MeetingContext;
  draftShareId?: string;
  liveChunksFailed?: boolean;
  audioTrackAbsent?: boolean;
}

interface Probed {
  width?: number;
  height?: number;
  durationMs?: number;
}

export function baseName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

// The temporary copy keeps a plain extension of the file's name, else one
// that says what the bytes are.
export function tempExtension(fileName: string, contentType: string): string {
  const dot = fileName.lastIndexOf('.');
  const ext = dot >= 0 ? fileName.slice(dot + 1) : '';
  if (/^[A-Za-z0-9]{1,8}$/.test(ext)) return ext.toLowerCase();
  if (contentType.startsWith('video/')) return 'mp4';
  if (contentType.startsWith('audio/')) return 'm4a';
  return 'bin';
}

async function probeImage(bytes: Uint8Array, type: string): Promise<Probed> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('image decode failed'));
      image.src = url;
    });
    return { width: image.naturalWidth, height: image.naturalHeight };
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function probeMedia(file: File, video: boolean): Promise<Probed> {
  const url = URL.createObjectURL(file);
  try {
    const element = document.createElement(video ? 'video' : 'audio');
    element.preload = 'metadata';
    await new Promise<void>((resolve, reject) => {
      element.onloadedmetadata = () => resolve();
      element.onerror = () => reject(new Error('media metadata failed to load'));
      element.src = url;
    });
    const probed: Probed = {};
    if (Number.isFinite(element.duration) && element.duration > 0) {
      probed.durationMs = Math.round(element.duration * 1000);
    }
    if (element instanceof HTMLVideoElement && element.videoWidth > 0) {
      probed.width = element.videoWidth;
      probed.height = element.videoHeight;
    }
    return probed;
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function probe(file: File, bytes: Promise<Uint8Array>, type: string): Promise<Probed> {
  const family = mediaFamily(type);
  try {
    if (family === 'image') return await probeImage(await bytes, type);
    if (family === 'video' || family === 'audio') return await probeMedia(file, family === 'video');
  } catch (error) {
    reportFailure(error, family === 'image' ? 'probe_image_dims' : 'probe_media_duration', {
      contentType: type,
    });
  }
  return {};
}

export function uploadFileShare(
  deps: UploadDeps,
  file: File,
  options: FileUploadOptions = {},
): Promise<UploadResult> {
  const client = deps.client ?? api;
  const contentType = normalizeMediaType(file.type, file.name);
  const title = options.title || baseName(file.name);
  const state = newUploadState({ namedSteps: false, draftShareId: options.draftShareId });
  const family = mediaFamily(contentType);
  const localPreviewUri = family === 'image' ? URL.createObjectURL(file) : undefined;

  const attempt = (): Promise<UploadResult> => {
    const timer = createUploadTimer('file_picker');
    return runAttempt(
      state,
      async () => {
        let tempPath: string | null = null;
        try {
          const creatingStarted = performance.now();
          const reading = file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
          const [bytes, probed] = await Promise.all([reading, probe(file, reading, contentType)]);
          timer.phase('prep', performance.now() - creatingStarted, { size: bytes.byteLength });
          const sizeBytes = bytes.byteLength;
          const target = await timer.time('create', () =>
            createOrStart(deps, state, {
              contentType,
              sizeBytes,
              durationMs: options.durationMs ?? probed.durationMs,
              width: options.width ?? probed.width,
              height: options.height ?? probed.height,
              title,
              description: options.description,
              meetingContext: options.meetingContext,
            }),
          );
          tempPath = await writeTempFile(bytes, tempExtension(file.name, contentType));
          const path = tempPath;
          const storageRef = await timer.time('upload', () =>
            sendToStorage(state, target, path, contentType),
          );
          const viewerUrl = await timer.time('finalize', () => finalize(deps, state, storageRef));
          const shareId = state.shareId!;
          if (options.audioTrackAbsent && family === 'video') {
            await client
              .markAudioTrackAbsent(deps.tokens, shareId)
              .catch((error: unknown) =>
                reportFailure(error, 'mark_audio_track_absent', { shareId }),
              );
          }
          if (family === 'image') {
            await attachThumbnail(deps, shareId, 'image', () => imageThumbnail(bytes, contentType));
          } else if (family === 'audio') {
            const durationMs = options.durationMs ?? probed.durationMs;
            if (!(await attachAudioWaveform(deps, state, bytes, durationMs))) {
              void attachServerWaveform(deps, state);
            }
          } else if (family === 'pdf') {
            await attachPdfPage(deps, state, bytes);
          }
          void deleteTempFile(path);
          tempPath = null;
          await finish(state, { viewerUrl, label: options.title || title || file.name });
          await showUploadedHud(deps.tokens, {
            shareId,
            viewerUrl,
            contentType,
            title,
            previewUrl: family === 'image' ? dataUrlOf(bytes, contentType) : state.previewUrl,
          });
          timer.end({ ok: true, source: 'file', content_type: contentType });
          return { shareId, viewerUrl, sizeBytes };
        } catch (error) {
          if (tempPath !== null) void deleteTempFile(tempPath);
          timer.end({
            ok: false,
            source: 'file',
            content_type: contentType,
            error: error instanceof Error ? error.message : String(error),
          });
          throw error;
        }
      },
      (uploaded, total) => timer.progress(uploaded, total),
    );
  };

  announce(state, { contentType, title, sizeBytes: file.size, localPreviewUri }, attempt);
  return attempt();
}
