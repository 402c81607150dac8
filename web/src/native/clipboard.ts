// The desktop's clipboard. Reading fails when it holds nothing of that kind.
import { NativeImage } from './image';
import { invokePlugin } from './plugin';

export async function writeText(text: string): Promise<void> {
  await invokePlugin<null>('clipboard-manager', 'write_text', { text });
}

export const readText = () => invokePlugin<string>('clipboard-manager', 'read_text');

export async function readImage(): Promise<NativeImage> {
  return new NativeImage(await invokePlugin<number>('clipboard-manager', 'read_image'));
}
