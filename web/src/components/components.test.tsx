import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShareButton, type ShareButtonProps } from './ShareButton';
import { TimezoneProvider, useTimezone, type TimezoneContextValue } from './TimezoneProvider';
import { Tooltip } from './Tooltip';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: Array<{ root: Root; container: HTMLElement }> = [];
afterEach(() => {
  for (const { root, container } of mounted.splice(0)) {
    act(() => root.unmount());
    container.remove();
  }
  delete (navigator as { share?: unknown }).share;
});

function render(element: ReactElement): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  mounted.push({ root, container });
  act(() => root.render(element));
  return container;
}

const byName = (name: string) =>
  [...document.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === name || b.textContent === name,
  )!;
const menuItems = () =>
  [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);

function share(props: Partial<ShareButtonProps> = {}) {
  const toasts: Array<[string, boolean]> = [];
  const opened: string[] = [];
  const after = vi.fn();
  render(
    <ShareButton
      url="https://zuvor.app/v/abc"
      title="Demo & notes"
      onCopy={async () => {}}
      onToast={(message, ok) => toasts.push([message, ok])}
      openExternal={async (url) => {
        opened.push(url);
      }}
      onAfterAction={after}
      {...props}
    />,
  );
  return { toasts, opened, after };
}

describe('share button', () => {
  it('copies with the main half and says so', async () => {
    const { toasts, after } = share();
    expect(byName('Copy link').textContent).toBe('Share');
    await act(async () => byName('Copy link').click());
    expect(toasts).toEqual([['Link copied', true]]);
    expect(after).toHaveBeenCalledTimes(1);
  });

  it.each([
    [new Error('clipboard busy'), 'clipboard busy'],
    [undefined, "Couldn't copy link"],
  ])('names a failed copy (%s)', async (failure, message) => {
    const { toasts, after } = share({
      onCopy: () => Promise.reject(failure),
    });
    await act(async () => byName('Copy link').click());
    expect(toasts).toEqual([[message, false]]);
    expect(after).not.toHaveBeenCalled();
  });

  it('lists the targets in order, with the share sheet and link settings only when there', async () => {
    share();
    await act(async () => byName('More share options').click());
    expect(menuItems()).toEqual(['Copy link', 'Email', 'Post on X', 'Share on LinkedIn']);
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(menuItems()).toEqual([]);
  });

  it('offers the share sheet and link settings when they exist', async () => {
    (navigator as { share?: unknown }).share = vi.fn(async () => {});
    const settings = vi.fn();
    const { after } = share({ onOpenLinkSettings: settings, brand: true });
    expect(byName('Copy link').textContent).toBe('Share Zuvo');
    await act(async () => byName('More share options').click());
    expect(menuItems()).toEqual([
      'Copy link',
      'Email',
      'Post on X',
      'Share on LinkedIn',
      'More…',
      'Link settings and viewers',
    ]);
    await act(async () => byName('Link settings and viewers').click());
    expect(settings).toHaveBeenCalledTimes(1);
    expect(after).toHaveBeenCalledTimes(1);
    expect(menuItems()).toEqual([]);
  });

  it('opens the targets with the link and title in their addresses', async () => {
    const { opened, toasts } = share();
    for (const label of ['Email', 'Post on X', 'Share on LinkedIn']) {
      await act(async () => byName('More share options').click());
      await act(async () => byName(label).click());
    }
    const [mail, post, linkedIn] = opened.map((u) => new URL(u));
    expect(Object.fromEntries(mail!.searchParams)).toEqual({
      view: 'cm',
      fs: '1',
      tf: '1',
      to: '',
      su: 'Demo & notes',
      body: 'https://zuvor.app/v/abc',
    });
    expect(post!.pathname).toBe('/intent/tweet');
    expect(post!.searchParams.get('text')).toBe('Demo & notes');
    expect(linkedIn!.searchParams.get('url')).toBe('https://zuvor.app/v/abc');
    expect(toasts).toEqual([]);
  });

  it('names a target that failed to open', async () => {
    const { toasts } = share({ openExternal: () => Promise.reject(new Error('no browser')) });
    await act(async () => byName('More share options').click());
    await act(async () => byName('Email').click());
    await act(async () => byName('More share options').click());
    await act(async () => byName('Post on X').click());
    expect(toasts).toEqual([
      ["Couldn't open Gmail", false],
      ["Couldn't open share target", false],
    ]);
  });
});

describe('time zone provider', () => {
  it('refuses to be read outside its provider', () => {
    function Reader() {
      useTimezone();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Reader />)).toThrow('useTimezone must be used inside TimezoneProvider');
  });

  it('uses the preferred zone once loaded, and stores a new one only after saving it', async () => {
    let seen: TimezoneContextValue | null = null;
    function Reader() {
      seen = useTimezone();
      return null;
    }
    let failSave = true;
    const load = async () => 'Asia/Tokyo';
    const save = vi.fn(async () => {
      if (failSave) throw new Error('offline');
    });
    await act(async () => {
      render(
        <TimezoneProvider load={load} save={save}>
          <Reader />
        </TimezoneProvider>,
      );
    });
    expect(seen!.timezone).toBe('Asia/Tokyo');
    await act(async () => {
      await expect(seen!.setTimezone('Europe/Paris')).rejects.toThrow('offline');
    });
    expect(seen!.preferredTimezone).toBe('Asia/Tokyo');
    failSave = false;
    await act(async () => seen!.setTimezone('Europe/Paris'));
    expect(seen!.timezone).toBe('Europe/Paris');
  });
});

describe('tooltip', () => {
  // Shown by the focus, then a scroll: of the element that holds the
  // control, of the page, or of another element.
  it.each([
    ['the element holding the control', 'holder', false],
    ['the page', 'document', false],
    ['another element', 'other', true],
  ] as const)('after a scroll of %s stays shown: %s', (_what, scrolled, stays) => {
    vi.useFakeTimers();
    try {
      render(
        <div>
          <div data-testid="holder" style={{ overflow: 'auto' }}>
            <Tooltip content="Settings">
              <button type="button">Gear</button>
            </Tooltip>
          </div>
          <div data-testid="other" style={{ overflow: 'auto' }} />
        </div>,
      );
      act(() => byName('Gear').focus());
      act(() => void vi.advanceTimersByTime(1000));
      const tip = () => document.querySelector('[role="tooltip"]');
      expect(tip()?.textContent).toBe('Settings');
      const target =
        scrolled === 'document' ? document : document.querySelector(`[data-testid="${scrolled}"]`)!;
      act(() => void target.dispatchEvent(new Event('scroll')));
      expect(tip() !== null).toBe(stays);
    } finally {
      vi.useRealTimers();
    }
  });
});
