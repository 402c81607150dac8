// Images the shell holds for this window (a clipboard image, a decoded
// file), named by a resource id. Pixels travel as raw bytes. Close an image
// when done: a window holds at most 64.
import { invokePlugin } from './plugin';

export interface ImageSize {
  width: number;
  height: number;
}

export class NativeImage {
  constructor(readonly rid: number) {}

  // RGBA rows, top row first.
  async rgba(): Promise<Uint8Array> {
    return new Uint8Array(await invokePlugin<ArrayBuffer>('image', 'rgba', { rid: this.rid }));
  }

  size(): Promise<ImageSize> {
    return invokePlugin<ImageSize>('image', 'size', { rid: this.rid });
  }

  async close(): Promise<void> {
    await invokePlugin<null>('resources', 'close', { rid: this.rid });
  }

  static async fromRgba(rgba: Uint8Array, width: number, height: number): Promise<NativeImage> {
    const rid = await invokePlugin<number>('image', 'new', rgba, {
      headers: { 'x-zuvor-width': String(width), 'x-zuvor-height': String(height) },
    });
    return new NativeImage(rid);
  }

  // PNG, JPEG, GIF, ICO... bytes.
  static async fromBytes(bytes: Uint8Array | ArrayBuffer): Promise<NativeImage> {
    return new NativeImage(await invokePlugin<number>('image', 'from_bytes', bytes));
  }

  static async fromPath(path: string): Promise<NativeImage> {
    return new NativeImage(await invokePlugin<number>('image', 'from_path', { path }));
  }
}
