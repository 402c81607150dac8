// Thumbnails for listed Zuvos that have none yet: made here from the
// share's own file (images, PDFs, videos) or the backend's audio peaks, and
// attached to the share. One run per kind at a time, each Zuvo tried once
// per page life; a finished run looks at the list again.
import { useEffect, useRef, useState } from 'react';
import type { PageApiObject } from '../api';
import type { Thumbnail } from '../previews/ladder';
import { canvasEncoder, imageThumbnail, runLadder } from '../previews/ladder';
import { pdfThumbnail } from '../previews/pdf';
import { barsFromPeaks, waveformPicture } from '../previews/waveform';
import { thumbnailVariants } from '../records/mediaTypes';
import type { ShareRecord } from '../records/schemas';
import { contentUrl } from '../upload/followUp';

// A video that has given no picture by then is not going to.
const kVideoFrame_ms = 20_000;
// Where the picture of a video is taken: a second in, or a third of a
// shorter one.
const kVideoFrameAt_s = 1;
export const videoGiveUpText = 'Client-side video thumbnail generation failed';

type Pipeline = 'image' | 'pdf' | 'video' | 'audio';

const stillImages = new Set(['image/png', 'image/jpeg', 'image/jpg', 'image/webp', 'image/gif']);

export function pipelineOf(item: ShareRecord): Pipeline | null {
  if (item.hasThumbnail || item.fileStatus !== 'ok' || item.deletedAt) return null;
  const type = (item.contentType ?? '').toLowerCase().split(';')[0]!.trim();
  if (stillImages.has(type)) return 'image';
  if (type === 'application/pdf') return 'pdf';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  return null;
}

class Step extends Error {
  constructor(
    readonly phase: 'fetch' | 'generate' | 'upload',
    readonly cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
  }
}

async function step<T>(phase: Step['phase'], work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (cause) {
    throw cause instanceof Step ? cause : new Step(phase, cause);
  }
}

// One picture of a video, read by the page's own video element.
export async function videoFrameThumbnail(url: string): Promise<Thumbnail | null> {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.crossOrigin = 'anonymous';
  let timer: ReturnType<typeof setTimeout> | undefined;
  const event = (name: string) =>
    new Promise<void>((resolve, reject) => {
      video.addEventListener(name, () => resolve(), { once: true });
      video.addEventListener('error', () => reject(new Error('video decode failed')), {
        once: true,
      });
    });
  try {
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('video gave no picture in time')), kVideoFrame_ms);
    });
    const loaded = event('loadeddata');
    video.src = url;
    await Promise.race([loaded, limit]);
    const duration = Number.isFinite(video.duration) ? video.duration : 0;
    const seeked = event('seeked');
    video.currentTime = duration > 0 ? Math.min(kVideoFrameAt_s, duration / 3) : 0;
    await Promise.race([seeked, limit]);
    return await runLadder(
      { width: video.videoWidth, height: video.videoHeight },
      { video: true },
      canvasEncoder(video, { video: true }),
    );
  } finally {
    clearTimeout(timer);
    video.removeAttribute('src');
    video.load();
  }
}

export interface BackfillHandlers {
  attached: (id: string, variant: string) => void;
  givenUp: (id: string) => void;
}

export function useThumbnailBackfill(
  items: readonly ShareRecord[],
  active: boolean,
  api: PageApiObject,
  handlers: BackfillHandlers,
): void {
  const tried = useRef(new Set<string>());
  const running = useRef(new Set<Pipeline>());
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  const [round, setRound] = useState(0);

  useEffect(() => {
    if (!active || !api.attachThumbnail) return;
    const attach = api.attachThumbnail;
    const report = (error: unknown, extra: Record<string, unknown>) =>
      api.reportError?.(error, 'thumbnail_backfill', extra);
    const content = async (item: ShareRecord) => {
      if (!api.fetchShareContent) throw new Error('share content cannot be read here');
      const response = await api.fetchShareContent({
        viewerUrl: item.viewerUrl,
        ownerToken: item.ownerToken,
      });
      if (!response.ok) throw new Error(`fetch content: HTTP ${response.status}`);
      return new Uint8Array(await response.arrayBuffer());
    };
    const make = async (pipeline: Pipeline, item: ShareRecord): Promise<Thumbnail | null> => {
      switch (pipeline) {
        case 'image': {
          const bytes = await step('fetch', () => content(item));
          return step('generate', () => imageThumbnail(bytes, item.contentType));
        }
        case 'pdf': {
          const bytes = await step('fetch', () => content(item));
          return step('generate', () => pdfThumbnail(bytes, { shareId: item.id }));
        }
        case 'video':
          return step('generate', () =>
            videoFrameThumbnail(contentUrl(item.viewerUrl, item.ownerToken)),
          );
        case 'audio': {
          if (!api.getAudioPeaks) return null;
          const answer = (await step('fetch', () => api.getAudioPeaks!(item.id))) as {
            peaks?: unknown;
          } | null;
          const peaks = Array.isArray(answer?.peaks) ? answer.peaks.map(Number) : [];
          return step('generate', () => waveformPicture(barsFromPeaks(peaks)));
        }
      }
    };
    const run = async (pipeline: Pipeline, item: ShareRecord) => {
      const variant = pipeline === 'audio' ? thumbnailVariants.waveform : thumbnailVariants.image;
      try {
        const thumb = await make(pipeline, item);
        if (!thumb) {
          if (pipeline === 'video') throw new Step('generate', new Error('no picture'));
          return;
        }
        await step('upload', () => attach(item.id, thumb.bytes, thumb.mimeType, variant));
        if (thumb.jpegBytes) {
          const jpeg = thumb.jpegBytes;
          await step('upload', () => attach(item.id, jpeg, 'image/jpeg', variant));
        }
        latest.current.attached(item.id, variant);
      } catch (failure) {
        const phase = failure instanceof Step ? failure.phase : 'generate';
        report(failure instanceof Step ? failure.cause : failure, { zuvo_id: item.id, phase });
        if (pipeline === 'video' && phase === 'generate') {
          latest.current.givenUp(item.id);
          await api
            .markThumbnailFailed?.(item.id, videoGiveUpText)
            .catch((error: unknown) => report(error, { zuvo_id: item.id, phase: 'persist' }));
        }
      }
    };
    for (const item of items) {
      const pipeline = pipelineOf(item);
      if (!pipeline || tried.current.has(item.id) || running.current.has(pipeline)) continue;
      if (pipeline === 'audio' && !api.getAudioPeaks) continue;
      tried.current.add(item.id);
      running.current.add(pipeline);
      void run(pipeline, item).finally(() => {
        running.current.delete(pipeline);
        setRound((n) => n + 1);
      });
    }
  }, [items, active, api, round]);
}
