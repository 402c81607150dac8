// The path upload: a file on disk (a native pick, a large dropped file),
// sent from where it lies and never read into the page.
import { api } from '../api';
import { invoke } from '../native';
import { showUploadedHud } from '../post-capture/hud';
import { kPdfThumbnailLimit_bytes } from '../previews/pdf';
import { normalizeMediaType, mediaFamily } from '../records/mediaTypes';
import { baseName } from './fileUpload';
import { attachPdfPageFromShare, attachServerWaveform } from './followUp';
import type { UploadResult } from './retry';
import {
  announce,
  createOrStart,
  finalize,
  finish,
  newUploadState,
  runAttempt,
  sendToStorage,
  type UploadDeps,
} from './steps';

export const emptyFileMessage = 'File is empty or unavailable';

export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function uploadFilePathShare(
  deps: UploadDeps,
  path: string,
  options: { title?: string; description?: string; draftShareId?: string } = {},
): Promise<UploadResult> {
  const client = deps.client ?? api;
  const name = fileNameOf(path);
  const contentType = normalizeMediaType('', name);
  const title = options.title || baseName(name);
  const state = newUploadState({ namedSteps: false, draftShareId: options.draftShareId });

  const attempt = (): Promise<UploadResult> =>
    runAttempt(state, async () => {
      const meta = await invoke<{ size_bytes?: unknown }>('file_metadata', { path });
      const sizeBytes = Number(meta?.size_bytes);
      if (!(Number.isFinite(sizeBytes) && sizeBytes > 0)) throw new Error(emptyFileMessage);
      const target = await createOrStart(deps, state, {
        contentType,
        sizeBytes,
        title,
        description: options.description,
      });
      const storageRef = await sendToStorage(state, target, path, contentType);
      const viewerUrl = await finalize(deps, state, storageRef);
      const shareId = state.shareId!;
      const family = mediaFamily(contentType);
      // The page never holds a large file's bytes, so it cannot draw one.
      if (family === 'image') {
        await client
          .markThumbnailFailed(deps.tokens, shareId, 'Thumbnail skipped for large path upload')
          .catch(() => {});
      } else if (family === 'pdf' && sizeBytes <= kPdfThumbnailLimit_bytes) {
        await attachPdfPageFromShare(deps, state, viewerUrl);
      } else if (family === 'audio') {
        void attachServerWaveform(deps, state);
      }
      await finish(state, { viewerUrl, label: title });
      await showUploadedHud(deps.tokens, {
        shareId,
        viewerUrl,
        contentType,
        title,
        previewUrl:
          family === 'image' ? `${viewerUrl.replace(/\/+$/, '')}/content` : state.previewUrl,
      });
      return { shareId, viewerUrl, sizeBytes };
    });

  announce(state, { contentType, title }, attempt);
  return attempt();
}
