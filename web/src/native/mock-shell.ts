// The shell's plugin commands for pages outside the program: the same
// command names, arguments and answers as the shell, over a small desktop
// kept in memory. A test's mock host answers plugin calls with it (and
// reads what the page did from `desktop`).
import { answerCapture, defaultCaptureDesktop, type MockCaptureDesktop } from './mock-capture';
import type { MockAnswer, MockCall } from './types';

export interface MockWindow {
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
  visible: boolean;
  focused: boolean;
  ignoreCursorEvents: boolean;
  progress: { status?: string; progress?: number } | null;
  badge: number | null;
  title: string;
}

export interface MockDesktop extends MockCaptureDesktop {
  windows: Record<string, MockWindow>;
  clipboardText: string | null;
  clipboardImage: { width: number; height: number; rgba: number[] } | null;
  opened: string[];
  revealed: string[][];
  notifications: Array<{ title: string; body?: string }>;
  autostart: boolean;
  startUrls: string[];
  cursor: { x: number; y: number };
  version: string;
  exitCode: number | null;
  restarted: boolean;
}

const monitor = {
  name: 'mock',
  size: { width: 1920, height: 1080 },
  position: { x: 0, y: 0 },
  workArea: { size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 } },
  scaleFactor: 1,
};

// The opener's scope, as the shell has it.
export function openUrlAllowed(url: string): boolean {
  return /^(mailto:|tel:|https?:\/\/)/i.test(url);
}

// POSIX path text, lexically, as the shell's path set does it.
export function normalizePath(path: string): string {
  if (path === '') return '.';
  const absolute = path.startsWith('/');
  const trailing = path.endsWith('/');
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length && out[out.length - 1] !== '..') out.pop();
      else if (!absolute) out.push(part);
      continue;
    }
    out.push(part);
  }
  const text = (absolute ? '/' : '') + out.join('/');
  if (text === '') return absolute ? '/' : trailing ? './' : '.';
  return trailing && text !== '/' ? `${text}/` : text;
}

const folders: Record<number, string> = {
  7: '/home/mock/Downloads',
  10: '/home/mock/Videos',
  12: '/tmp',
  14: '/home/mock/.local/share/com.tarvelin.zuvor',
  21: '/home/mock',
};

// A window of the mock desktop, 800x600 unless a size is given.
export function newWindow(size = { width: 800, height: 600 }): MockWindow {
  return {
    size: { ...size },
    position: { x: 0, y: 0 },
    scaleFactor: 1,
    visible: true,
    focused: true,
    ignoreCursorEvents: false,
    progress: null,
    badge: null,
    title: '',
  };
}

export function createMockShell(start: Partial<MockDesktop> = {}) {
  const desktop: MockDesktop = {
    windows: {},
    clipboardText: null,
    clipboardImage: null,
    opened: [],
    revealed: [],
    notifications: [],
    autostart: false,
    startUrls: [],
    cursor: { x: 0, y: 0 },
    version: '0.0.0',
    exitCode: null,
    restarted: false,
    ...defaultCaptureDesktop(),
    ...start,
  };
  const images = new Map<number, { width: number; height: number; rgba: number[] }>();
  let nextRid = 1;
  let nextListener = 1;

  const windowOf = (label: string) => (desktop.windows[label] ??= newWindow());
  const physical = (value: unknown, scale: number, a: string, b: string) => {
    const v = value as Record<string, Record<string, number>>;
    const [kind, fields] = Object.entries(v)[0] ?? ['Physical', {}];
    const factor = kind === 'Logical' ? scale : 1;
    return { [a]: (fields?.[a] ?? 0) * factor, [b]: (fields?.[b] ?? 0) * factor };
  };

  function answer(call: MockCall, caller: string): MockAnswer | undefined {
    if (!call.command.startsWith('plugin:')) return answerCapture(call, desktop);
    const [set, command] = call.command.slice('plugin:'.length).split('|');
    const args = (call.args ?? {}) as Record<string, unknown>;
    const ok = (json: unknown = null): MockAnswer => ({ json });
    const win = () => windowOf(typeof args.label === 'string' ? args.label : caller);
    switch (`${set}|${command}`) {
      case 'app|version':
        return ok(desktop.version);
      case 'app|name':
        return ok('Zuvor');
      case 'app|identifier':
        return ok('com.tarvelin.zuvor');
      case 'opener|open_url': {
        const url = String(args.url);
        if (!openUrlAllowed(url)) return { error: `Not allowed to open url ${url}` };
        desktop.opened.push(url);
        return ok();
      }
      case 'opener|reveal_item_in_dir':
        desktop.revealed.push(
          Array.isArray(args.paths) ? (args.paths as string[]) : [String(args.path)],
        );
        return ok();
      case 'clipboard-manager|write_text':
        desktop.clipboardText = String(args.text);
        return ok();
      case 'clipboard-manager|read_text':
        return desktop.clipboardText === null
          ? { error: 'plugin:clipboard-manager|read_text: the clipboard holds no text' }
          : ok(desktop.clipboardText);
      case 'clipboard-manager|read_image': {
        if (!desktop.clipboardImage) {
          return { error: 'plugin:clipboard-manager|read_image: the clipboard holds no image' };
        }
        images.set(nextRid, desktop.clipboardImage);
        return ok(nextRid++);
      }
      case 'image|new': {
        const width = Number(call.headers['x-zuvor-width'] ?? args.width);
        const height = Number(call.headers['x-zuvor-height'] ?? args.height);
        const rgba = call.bytes ?? (args.rgba as number[]);
        if (rgba.length !== width * height * 4)
          return { error: 'plugin:image|new: image: wrong size' };
        images.set(nextRid, { width, height, rgba });
        return ok(nextRid++);
      }
      case 'image|rgba':
      case 'image|size': {
        const image = images.get(Number(args.rid));
        if (!image) return { error: `plugin:${set}|${command}: no image ${String(args.rid)}` };
        return command === 'rgba'
          ? { bytes: image.rgba }
          : ok({ width: image.width, height: image.height });
      }
      case 'resources|close':
        return images.delete(Number(args.rid))
          ? ok()
          : { error: `plugin:resources|close: no resource ${String(args.rid)}` };
      case 'notification|is_permission_granted':
        return ok(true);
      case 'notification|request_permission':
      case 'notification|permission_state':
        return ok('granted');
      case 'notification|notify': {
        const options = (args.options ?? args) as { title?: string; body?: string };
        if (!options.title) {
          return {
            error: 'invalid args `options` for command `notify`: a notification needs a title',
          };
        }
        desktop.notifications.push({ title: options.title, body: options.body });
        return ok();
      }
      case 'autostart|enable':
      case 'autostart|disable':
        desktop.autostart = command === 'enable';
        return ok();
      case 'autostart|is_enabled':
        return ok(desktop.autostart);
      case 'deep-link|get_current':
        return ok(desktop.startUrls.length ? desktop.startUrls : null);
      case 'process|exit':
        desktop.exitCode = Number(args.code ?? 0);
        return ok();
      case 'process|restart':
        desktop.restarted = true;
        return ok();
      case 'event|listen':
        return ok(nextListener++);
      case 'event|unlisten':
        return ok();
      case 'path|join': {
        const parts = (args.paths as string[]).filter((p) => p !== '');
        return ok(parts.length ? normalizePath(parts.join('/')) : '.');
      }
      case 'path|resolve': {
        const parts = (args.paths as string[]).filter((p) => p !== '');
        const from = parts.map((p) => p.startsWith('/')).lastIndexOf(true);
        const joined = from >= 0 ? parts.slice(from).join('/') : ['/home/mock', ...parts].join('/');
        const text = normalizePath(joined);
        return ok(text.length > 1 ? text.replace(/\/$/, '') : text);
      }
      case 'path|normalize':
        return ok(normalizePath(String(args.path)));
      case 'path|is_absolute':
        return ok(String(args.path).startsWith('/'));
      case 'path|dirname': {
        const trimmed = String(args.path).replace(/\/+$/, '');
        const slash = trimmed.lastIndexOf('/');
        return ok(
          slash < 0 ? '.' : slash === 0 ? '/' : trimmed.slice(0, slash).replace(/\/+$/, '') || '/',
        );
      }
      case 'path|basename':
      case 'path|extname': {
        const name = String(args.path).replace(/\/+$/, '').split('/').pop() ?? '';
        if (command === 'basename') {
          const ext = typeof args.ext === 'string' ? args.ext : '';
          return ok(
            ext && name.length > ext.length && name.endsWith(ext)
              ? name.slice(0, -ext.length)
              : name,
          );
        }
        const dot = name.lastIndexOf('.');
        if (dot <= 0 || dot === name.length - 1) {
          return { error: `plugin:path|extname: the path has no extension: ${String(args.path)}` };
        }
        return ok(name.slice(dot + 1));
      }
      case 'path|resolve_directory': {
        const base = folders[Number(args.directory)];
        if (!base)
          return { error: `plugin:path|resolve_directory: the folder is not set for this user` };
        return ok(
          typeof args.path === 'string' && args.path ? normalizePath(`${base}/${args.path}`) : base,
        );
      }
      case 'window|inner_size':
      case 'window|outer_size':
        return ok(win().size);
      case 'window|inner_position':
      case 'window|outer_position':
        return ok(win().position);
      case 'window|scale_factor':
        return ok(win().scaleFactor);
      case 'window|current_monitor':
      case 'window|primary_monitor':
        return ok(monitor);
      case 'window|available_monitors':
        return ok([monitor]);
      case 'window|cursor_position':
        return ok(desktop.cursor);
      case 'window|is_visible':
        return ok(win().visible);
      case 'window|is_focused':
        return ok(win().focused);
      case 'window|is_always_on_top':
        return ok(false);
      case 'window|title':
        return ok(win().title);
      case 'window|set_size': {
        const w = win();
        w.size = physical(args.value, w.scaleFactor, 'width', 'height') as MockWindow['size'];
        return ok();
      }
      case 'window|set_position': {
        const w = win();
        w.position = physical(args.value, w.scaleFactor, 'x', 'y') as MockWindow['position'];
        return ok();
      }
      case 'window|show':
        win().visible = true;
        return ok();
      case 'window|set_focus':
        win().focused = true;
        return ok();
      case 'window|close':
        win().visible = false;
        return ok();
      case 'window|set_ignore_cursor_events':
        win().ignoreCursorEvents = Boolean(args.value);
        return ok();
      case 'window|set_progress_bar':
        win().progress = args.value as MockWindow['progress'];
        return ok();
      case 'window|set_badge_count':
        win().badge = typeof args.value === 'number' ? args.value : null;
        return ok();
      case 'window|get_all_windows':
        return ok(Object.keys(desktop.windows));
      default:
        return { error: `plugin:${set}|${command}: not supported on this platform` };
    }
  }

  return { desktop, answer };
}
