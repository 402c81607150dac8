// Attaching a made thumbnail to its share: the main image under the kind's
// variant, then its JPEG companion. No failure here fails an upload; it is
// reported or logged and the share waits for a later attempt.
import { api, ApiError, type ApiClient, type TokenProvider } from '../api';
import { thumbnailVariants } from '../records/mediaTypes';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import type { Thumbnail } from './ladder';

export type ThumbnailKind = 'image' | 'video' | 'audio' | 'document';

// Answers the backend gives when another writer's thumbnail got there first.
const quietSkips = new Set(['race_lost', 'already_set']);

export function variantOf(kind: ThumbnailKind): string {
  return kind === 'audio' ? thumbnailVariants.waveform : thumbnailVariants.image;
}

// Answers whether the share's thumbnail is done with.
export async function attachThumbnail(
  deps: { tokens: TokenProvider; client?: ApiClient },
  shareId: string,
  kind: ThumbnailKind,
  make: () => Promise<Thumbnail | null>,
): Promise<boolean> {
  const client = deps.client ?? api;
  try {
    const thumb = await make();
    if (!thumb) {
      if (kind === 'document') {
        lifecycleBreadcrumb('attach_thumbnail_skipped', { shareId, reason: 'thumb_was_null' });
      } else if (kind === 'video' || kind === 'audio') {
        reportFailure(new Error('thumb_was_null'), 'attach_thumbnail_skipped', { shareId, kind });
      }
      return kind === 'image' || kind === 'audio';
    }
    const variant = variantOf(kind);
    const answer = (await client.attachThumbnail(
      deps.tokens,
      shareId,
      thumb.bytes,
      thumb.mimeType,
      variant,
    )) as { skipped?: unknown } | null;
    const skipped = answer?.skipped;
    if (typeof skipped === 'string' && skipped !== '') {
      if (quietSkips.has(skipped)) {
        lifecycleBreadcrumb('attach_thumbnail_skipped', { shareId, reason: skipped });
      } else {
        reportFailure(new Error(`attach_thumbnail_skipped: ${skipped}`), 'attach_thumbnail', {
          shareId,
        });
      }
    }
    if (thumb.jpegBytes) {
      await client
        .attachThumbnail(deps.tokens, shareId, thumb.jpegBytes, 'image/jpeg', variant)
        .catch((error: unknown) =>
          reportFailure(error, 'attach_thumbnail_jpeg_sidecar', { shareId }),
        );
    }
    return true;
  } catch (error) {
    // A thumbnail the backend finds too large is left for the backfill.
    if (!(error instanceof ApiError && error.status === 413)) {
      reportFailure(error, 'attach_thumbnail', { shareId, kind });
    }
    return false;
  }
}
