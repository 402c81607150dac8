// Path text handled as the shell handles it (POSIX, lexical), and the
// folders the shell knows by number.
import { invokePlugin } from './plugin';

export enum BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
}

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invokePlugin<string>('path', 'resolve_directory', { directory, path: path ?? null });
}

export const appDataDir = () => resolveDirectory(BaseDirectory.AppData);
export const downloadDir = () => resolveDirectory(BaseDirectory.Download);
export const videoDir = () => resolveDirectory(BaseDirectory.Video);
export const tempDir = () => resolveDirectory(BaseDirectory.Temp);

export const join = (...paths: string[]) => invokePlugin<string>('path', 'join', { paths });
export const resolve = (...paths: string[]) => invokePlugin<string>('path', 'resolve', { paths });
export const normalize = (path: string) => invokePlugin<string>('path', 'normalize', { path });
export const dirname = (path: string) => invokePlugin<string>('path', 'dirname', { path });
// Without the dot; fails for a name without an extension.
export const extname = (path: string) => invokePlugin<string>('path', 'extname', { path });
export const basename = (path: string, ext?: string) =>
  invokePlugin<string>('path', 'basename', { path, ext: ext ?? null });
export const isAbsolute = (path: string) => invokePlugin<boolean>('path', 'is_absolute', { path });
