// Links and files handed to the desktop. The shell opens only mailto:, tel:,
// http: and https: links; any other is refused with
// "Not allowed to open url <url>".
import { invokePlugin } from './plugin';

export async function openUrl(url: string): Promise<void> {
  await invokePlugin<null>('opener', 'open_url', { url });
}

// Shows the files in the file manager (their folder when it cannot).
export async function revealItemInDir(path: string | string[]): Promise<void> {
  await invokePlugin<null>(
    'opener',
    'reveal_item_in_dir',
    Array.isArray(path) ? { paths: path } : { path },
  );
}
