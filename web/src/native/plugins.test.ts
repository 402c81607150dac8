import { beforeEach, describe, expect, it } from 'vitest';
import * as app from './app';
import * as autostart from './autostart';
import * as clipboard from './clipboard';
import * as deepLink from './deep-link';
import * as dialog from './dialog';
import { NativeImage } from './image';
import { createMockShell } from './mock-shell';
import * as notification from './notification';
import * as opener from './opener';
import * as path from './path';
import * as processSet from './process';
import type { MockCall, MockHost } from './types';
import {
  currentWindow,
  logicalSize,
  physicalPosition,
  windowEvents,
  type DragDropEvent,
} from './window';

// One mock host for the module (the bridge is chosen on first use), over a
// fresh mock desktop per test.
let shell = createMockShell();
const listeners = new Set<(event: string, payload: unknown) => void>();
const calls: MockCall[] = [];
const host: MockHost = {
  label: 'main',
  calls,
  answer: (call) => shell.answer(call, 'main') ?? { error: `${call.command}: no answer` },
  subscribe: (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};
window.__zuvorMock = host;
const fire = (event: string, payload: unknown) => listeners.forEach((fn) => fn(event, payload));

beforeEach(() => {
  shell = createMockShell({ version: '0.0.697', startUrls: ['zuvor://zuvo/abc123'] });
  calls.length = 0;
});

describe('plugin wrappers', () => {
  it('send the plugin command names and argument keys the shell reads', async () => {
    await app.getVersion();
    await opener.openUrl('https://example.com/a');
    await opener.revealItemInDir('/v/a.mp4');
    await opener.revealItemInDir(['/v/a.mp4', '/v/b.mp4']);
    await clipboard.writeText('link');
    await notification.sendNotification({ title: 'Zuvor', body: 'hi' });
    await path.join('/a', 'b');
    await path.resolveDirectory(path.BaseDirectory.Download);
    await currentWindow().setSize(logicalSize(432, 200));
    await currentWindow().setIgnoreCursorEvents(true);
    await currentWindow().setBadgeCount();
    await processSet.exit(3);
    expect(calls.map((c) => [c.command, c.args])).toEqual([
      ['plugin:app|version', {}],
      ['plugin:opener|open_url', { url: 'https://example.com/a' }],
      ['plugin:opener|reveal_item_in_dir', { path: '/v/a.mp4' }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/v/a.mp4', '/v/b.mp4'] }],
      ['plugin:clipboard-manager|write_text', { text: 'link' }],
      ['plugin:notification|notify', { options: { title: 'Zuvor', body: 'hi' } }],
      ['plugin:path|join', { paths: ['/a', 'b'] }],
      ['plugin:path|resolve_directory', { directory: 7, path: null }],
      [
        'plugin:window|set_size',
        { label: 'main', value: { Logical: { width: 432, height: 200 } } },
      ],
      ['plugin:window|set_ignore_cursor_events', { label: 'main', value: true }],
      ['plugin:window|set_badge_count', { label: 'main', value: null }],
      ['plugin:process|exit', { code: 3 }],
    ]);
  });

  it('answer with the shapes of the shell', async () => {
    expect(await app.getVersion()).toBe('0.0.697');
    expect(await deepLink.getCurrent()).toEqual(['zuvor://zuvo/abc123']);
    expect(await notification.isPermissionGranted()).toBe(true);
    expect(await notification.requestPermission()).toBe('granted');
    expect(await autostart.isEnabled()).toBe(false);
    await autostart.enable();
    expect(await autostart.isEnabled()).toBe(true);

    const win = currentWindow();
    await win.setSize(logicalSize(300, 200));
    await win.setPosition(physicalPosition(40, 50));
    expect(await win.innerSize()).toEqual({ width: 300, height: 200 });
    expect(await win.outerPosition()).toEqual({ x: 40, y: 50 });
    expect((await win.primaryMonitor())?.workArea.size).toEqual({ width: 1920, height: 1080 });
    await win.setProgressBar({ status: 'normal', progress: 40 });
    expect(shell.desktop.windows.main?.progress).toEqual({ status: 'normal', progress: 40 });
  });

  it('refuse links outside the opener scope with the ACL text', async () => {
    await expect(opener.openUrl('javascript:alert(1)')).rejects.toBe(
      'Not allowed to open url javascript:alert(1)',
    );
    await expect(opener.openUrl('file:///etc/passwd')).rejects.toBe(
      'Not allowed to open url file:///etc/passwd',
    );
    await opener.openUrl('mailto:a@example.com');
    expect(shell.desktop.opened).toEqual(['mailto:a@example.com']);
  });

  it('read clipboard images as closable resources with raw pixels', async () => {
    await expect(clipboard.readImage()).rejects.toMatch(/holds no image/);
    shell.desktop.clipboardImage = { width: 1, height: 1, rgba: [9, 8, 7, 255] };
    const image = await clipboard.readImage();
    expect(image).toBeInstanceOf(NativeImage);
    expect(await image.size()).toEqual({ width: 1, height: 1 });
    expect([...(await image.rgba())]).toEqual([9, 8, 7, 255]);
    await image.close();
    await expect(image.size()).rejects.toMatch(/no image/);

    const made = await NativeImage.fromRgba(new Uint8Array([1, 2, 3, 4]), 1, 1);
    const sent = calls.find((c) => c.command === 'plugin:image|new');
    expect(sent?.bytes).toEqual([1, 2, 3, 4]);
    expect(sent?.headers).toEqual({ 'x-zuvor-width': '1', 'x-zuvor-height': '1' });
    expect([...(await made.rgba())]).toEqual([1, 2, 3, 4]);
  });

  it('message dialogs pass their buttons and answer the pressed label', async () => {
    const asked: MockCall[] = [];
    const previous = host.answer;
    host.answer = (call) => {
      asked.push(call);
      return { json: 'Keep' };
    };
    try {
      expect(
        await dialog.message('Delete it?', {
          kind: 'warning',
          buttons: { OkCancelCustom: ['Delete', 'Keep'] },
        }),
      ).toBe('Keep');
    } finally {
      host.answer = previous;
    }
    expect(asked[0]?.args).toEqual({
      message: 'Delete it?',
      kind: 'warning',
      buttons: { OkCancelCustom: ['Delete', 'Keep'] },
    });
  });

  it('turn the window events into typed callbacks until unlistened', async () => {
    const win = currentWindow();
    const drags: DragDropEvent[] = [];
    const focus: boolean[] = [];
    const stopDrags = await win.onDragDropEvent((e) => drags.push(e));
    const stopFocus = await win.onFocusChanged((f) => focus.push(f));
    fire(windowEvents.dragEnter, { paths: ['/a.mp4'], position: { x: 1, y: 2 } });
    fire(windowEvents.dragOver, { position: { x: 3, y: 4 } });
    fire(windowEvents.dragDrop, { paths: ['/a.mp4'], position: { x: 3, y: 4 } });
    fire(windowEvents.dragLeave, null);
    fire(windowEvents.focusChanged, { focused: false });
    stopDrags();
    stopFocus();
    fire(windowEvents.dragLeave, null);
    fire(windowEvents.focusChanged, { focused: true });
    expect(drags).toEqual([
      { type: 'enter', paths: ['/a.mp4'], position: { x: 1, y: 2 } },
      { type: 'over', position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/a.mp4'], position: { x: 3, y: 4 } },
      { type: 'leave' },
    ]);
    expect(focus).toEqual([false]);

    const opened: string[][] = [];
    const stop = await deepLink.onOpenUrl((urls) => opened.push(urls));
    fire(deepLink.deepLinkEvent, { url: 'zuvor://oauth-complete' });
    stop();
    expect(opened).toEqual([['zuvor://oauth-complete']]);
  });
});
