// The image upload: a screenshot, a camera photo or another image the page
// holds as bytes, with an optional voice note, and its thumbnail attached
// in the background.
import { api } from '../api';
import { showUploadedHud } from '../post-capture/hud';
import { imageThumbnail } from '../previews/ladder';
import { attachThumbnail } from '../previews/attach';
import { extensionForType } from '../records/mediaTypes';
import { reportFailure } from '../telemetry/report';
import { fire, uploadEvents } from './events';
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

export type ImageScope = 'fullscreen' | 'window' | 'region' | 'camera';

export interface ImageRecord {
  bytes: Uint8Array;
  mimeType: string;
  width: number;
  height: number;
  scope: ImageScope;
  titleHint?: string;
}

export interface VoiceNote {
  bytes: Uint8Array;
  mimeType: string;
  durationMs: number;
}

export interface ImageUploadOptions {
  title?: string;
  description?: string;
  voice?: VoiceNote;
}

// What the post-capture panel is shown with once the share is complete.
export interface CompletedImage extends UploadResult {
  title: string;
  previewUrl: string;
}

// "Screenshot - Dec 15, 10:04 PM" in the local time.
export function defaultImageTitle(scope: ImageScope, now: Date = new Date()): string {
  const when = new Intl.DateTimeFormat(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  }).format(now);
  const prefix =
    scope === 'window'
      ? 'Window screenshot - '
      : scope === 'region'
        ? 'Region screenshot - '
        : 'Screenshot - ';
  return `${prefix}${when}`;
}

// The bytes as a data address, which any window can show without asking
// the backend.
export function dataUrlOf(bytes: Uint8Array, type: string): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return `data:${type};base64,${btoa(binary)}`;
}

export function uploadImageShare(
  deps: UploadDeps & { onCompleted?: (image: CompletedImage) => void },
  image: ImageRecord,
  options: ImageUploadOptions = {},
): Promise<UploadResult> {
  const client = deps.client ?? api;
  const title = options.title || image.titleHint || defaultImageTitle(image.scope);
  const contentType = image.mimeType;
  const sizeBytes = image.bytes.byteLength;
  const state = newUploadState({ namedSteps: true });
  const localPreviewUri = URL.createObjectURL(
    new Blob([image.bytes as BlobPart], { type: contentType }),
  );

  const attempt = (): Promise<UploadResult> => {
    const timer = createUploadTimer('screenshot');
    return runAttempt(
      state,
      async () => {
        let tempPath: string | null = null;
        try {
          // The file the native side sends from is written while the share
          // is created: neither waits for the other.
          const writing = writeTempFile(image.bytes, extensionForType(contentType));
          // Its failure is told where it is awaited, below.
          writing.catch(() => {});
          const target = await timer
            .time('create', () =>
              createOrStart(deps, state, {
                contentType,
                sizeBytes,
                width: image.width,
                height: image.height,
                title,
                description: options.description,
              }),
            )
            .catch((error: unknown) => {
              void writing.then(deleteTempFile, () => {});
              throw error;
            });
          tempPath = await writing;
          const path = tempPath;
          const storageRef = await timer.time('upload', () =>
            sendToStorage(
              state,
              target,
              path,
              target.kind === 'resumable' ? target.mimeType : contentType,
            ),
          );
          const shareId = state.shareId!;
          if (options.voice) {
            const voice = options.voice;
            await client
              .attachVoice(deps.tokens, shareId, voice.bytes, voice.mimeType, voice.durationMs)
              .catch((error: unknown) => reportFailure(error, 'attach_voice', { shareId }));
          }
          const viewerUrl = await timer.time('finalize', () => finalize(deps, state, storageRef));
          void deleteTempFile(path);
          tempPath = null;
          await finish(state, { viewerUrl, label: title });
          const result = { shareId, viewerUrl, sizeBytes };
          const previewUrl = dataUrlOf(image.bytes, contentType);
          await showUploadedHud(deps.tokens, {
            shareId,
            viewerUrl,
            contentType,
            title,
            previewUrl,
          });
          deps.onCompleted?.({ ...result, title, previewUrl });
          void attachThumbnail(deps, shareId, 'image', () =>
            imageThumbnail(image.bytes, contentType),
          ).then(() => fire(uploadEvents.captureComplete, { shareId }));
          timer.end({ ok: true, source: image.scope, content_type: contentType });
          return result;
        } catch (error) {
          if (tempPath !== null) void deleteTempFile(tempPath);
          timer.end({
            ok: false,
            source: image.scope,
            content_type: contentType,
            error: error instanceof Error ? error.message : String(error),
          });
          throw error;
        }
      },
      (uploaded, total) => timer.progress(uploaded, total),
    );
  };

  announce(state, { contentType, title, sizeBytes, localPreviewUri }, attempt);
  return attempt();
}
