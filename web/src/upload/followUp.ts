// The previews an upload makes once its share is complete: the waveform
// picture of an audio file and the first page of a PDF. Each becomes the
// share's thumbnail and the pending entry's (and the panel's) preview; no
// failure here fails the upload.
import { api, type ApiClient } from '../api';
import { updateHudPreview } from '../post-capture/hud';
import { attachThumbnail } from '../previews/attach';
import type { Thumbnail } from '../previews/ladder';
import { kPdfThumbnailLimit_bytes, pdfThumbnail } from '../previews/pdf';
import { audioWaveform, serverWaveform, thumbnailDataUrl } from '../previews/waveform';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { fire, uploadEvents } from './events';
import type { UploadDeps, UploadState } from './steps';

function showPreview(state: UploadState, shareId: string, thumb: Thumbnail): string {
  const url = thumbnailDataUrl(thumb);
  state.previewUrl = url;
  fire(uploadEvents.meta, { tempId: state.tempId, localPreviewUri: url });
  void updateHudPreview(shareId, url);
  return url;
}

// The waveform decoded from the bytes the page holds. Answers whether one
// was made; without one the backend's peaks are asked for instead.
export async function attachAudioWaveform(
  deps: UploadDeps,
  state: UploadState,
  bytes: Uint8Array,
  durationMs: number | undefined,
): Promise<boolean> {
  const shareId = state.shareId!;
  let made = false;
  await attachThumbnail(deps, shareId, 'audio', async () => {
    const thumb = await audioWaveform(bytes, durationMs);
    if (thumb) {
      made = true;
      showPreview(state, shareId, thumb);
    }
    return thumb;
  });
  return made;
}

// The waveform of the backend's peaks, for audio whose bytes the page did
// not draw (too long, undecodable, or never read into the page).
export async function attachServerWaveform(deps: UploadDeps, state: UploadState): Promise<void> {
  const shareId = state.shareId!;
  try {
    const thumb = await serverWaveform(deps, shareId);
    if (!thumb) {
      lifecycleBreadcrumb('audio_waveform_skipped', { shareId, reason: 'no_peaks' });
      return;
    }
    showPreview(state, shareId, thumb);
    await attachThumbnail(deps, shareId, 'audio', async () => thumb);
  } catch (error) {
    reportFailure(error, 'attach_audio_waveform', { shareId });
  }
}

// The first page of a PDF the page holds.
export async function attachPdfPage(
  deps: UploadDeps,
  state: UploadState,
  bytes: Uint8Array,
): Promise<void> {
  if (bytes.byteLength > kPdfThumbnailLimit_bytes) return;
  const shareId = state.shareId!;
  await attachThumbnail(deps, shareId, 'document', async () => {
    const thumb = await pdfThumbnail(bytes, { shareId });
    if (thumb) showPreview(state, shareId, thumb);
    return thumb;
  });
}

// The address of a share's stored file: the viewer address with the
// owner's token, which the content route takes instead of a bearer.
export function contentUrl(viewerUrl: string, ownerToken: string | null | undefined): string {
  const base = viewerUrl.replace(/\/+$/, '');
  return ownerToken ? `${base}/content?ot=${encodeURIComponent(ownerToken)}` : `${base}/content`;
}

type ContentResponse = Awaited<ReturnType<ApiClient['fetchShareContent']>>;

async function contentBytes(response: ContentResponse): Promise<Uint8Array | null> {
  if (!response.ok) throw new Error(`fetch failed (status ${response.status})`);
  const length = Number(response.headers.get('content-length'));
  if (Number.isFinite(length) && length > kPdfThumbnailLimit_bytes) return null;
  const bytes = new Uint8Array(await response.arrayBuffer());
  return bytes.byteLength > kPdfThumbnailLimit_bytes ? null : bytes;
}

// The first page of a PDF uploaded from its path: the page never held its
// bytes, so they are read back from the share once it is complete.
export async function attachPdfPageFromShare(
  deps: UploadDeps,
  state: UploadState,
  viewerUrl: string,
): Promise<void> {
  const client = deps.client ?? api;
  const shareId = state.shareId!;
  await attachThumbnail(deps, shareId, 'document', async () => {
    const share = (await client.getShare(deps.tokens, shareId)) as {
      ownerToken?: string | null;
    } | null;
    const bytes = await contentBytes(
      await client.fetchShareContent(contentUrl(viewerUrl, share?.ownerToken)),
    );
    if (!bytes) return null;
    const thumb = await pdfThumbnail(bytes, { shareId });
    if (thumb) showPreview(state, shareId, thumb);
    return thumb;
  });
}
