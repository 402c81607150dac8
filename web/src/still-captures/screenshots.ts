// Screenshots become image records: their WebP bytes, the size read from
// the bytes, and the title hint of their kind.
import type { WindowInfo } from '../native/capture';
import { imageSizeFromBytes } from '../helpers/imageSize';
import { CaptureStepError, type ImageRecord, type ImageScope } from '../upload';
import type { ScreenshotSource } from '../capture/creationTypes';

// The backend keeps titles of at most this many characters.
const kTitle_chars = 200;

const scopes: Record<ScreenshotSource, ImageScope> = {
  full_screen: 'fullscreen',
  window: 'window',
  region: 'region',
};

// "App - Title", or whichever of the two the window has.
export function windowTitle(window: Pick<WindowInfo, 'app_name' | 'title'>): string {
  const parts = [window.app_name.trim(), window.title.trim()].filter((part) => part !== '');
  return parts.join(' - ').slice(0, kTitle_chars);
}

export function screenshotRecord(
  bytes: Uint8Array,
  source: ScreenshotSource,
  window?: Pick<WindowInfo, 'app_name' | 'title'>,
): ImageRecord {
  const mimeType = 'image/webp';
  const size = imageSizeFromBytes(bytes, mimeType);
  if (!size)
    throw new CaptureStepError('capture_dimensions', `Couldn't read ${mimeType} dimensions`);
  const record: ImageRecord = {
    bytes,
    mimeType,
    width: size.width,
    height: size.height,
    scope: scopes[source],
  };
  if (source === 'region') record.titleHint = `Region ${size.width}×${size.height}`;
  else if (source === 'window' && window) {
    const title = windowTitle(window);
    if (title) record.titleHint = title;
  }
  return record;
}
