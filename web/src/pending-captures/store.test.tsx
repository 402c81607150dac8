import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearAllPendingCaptures,
  closedAppMessage,
  isKept,
  keyFor,
  parseEntries,
  pendingCapturesKey,
  PendingCapturesProvider,
  usePendingCaptures,
  type PendingCaptures,
} from './store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const minute = 60_000;
const now = Date.UTC(2026, 0, 10, 12);

let root: Root | null = null;
beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ now, toFake: ['Date', 'setInterval', 'clearInterval'] });
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  vi.useRealTimers();
});

function mount(userId: string | null): { current: PendingCaptures } {
  const handle = { current: null as unknown as PendingCaptures };
  function Probe() {
    const value = usePendingCaptures();
    useEffect(() => {
      handle.current = value;
    });
    handle.current = value;
    return null;
  }
  root = createRoot(document.createElement('div'));
  act(() =>
    root!.render(
      <PendingCapturesProvider userId={userId}>
        <Probe />
      </PendingCapturesProvider>,
    ),
  );
  return handle;
}

const entry = (localId: string, phase: string, updatedAt: number, extra = {}) => ({
  localId,
  contentType: 'video/mp4',
  phase,
  updatedAt,
  ...extra,
});

describe('retention', () => {
  it.each([
    ['uploading, 5 minutes old', entry('a', 'uploading', now - 5 * minute), true],
    ['uploading, 31 minutes old', entry('a', 'uploading', now - 31 * minute), false],
    ['failed, 23 hours old', entry('a', 'failed', now - 23 * 60 * minute), true],
    ['failed, 25 hours old', entry('a', 'failed', now - 25 * 60 * minute), false],
    ['ready, last week', entry('a', 'ready', now - 7 * 24 * 60 * minute), true],
    [
      'closed before finishing',
      entry('a', 'failed', now, { errorMessage: closedAppMessage }),
      false,
    ],
  ])('%s', (_name, e, kept) => {
    expect(isKept(e, now)).toBe(kept);
  });

  it('keeps only well-formed elements of the stored array', () => {
    const text = JSON.stringify([
      entry('a', 'uploading', now),
      { localId: 1, contentType: 'x', phase: 'uploading' },
      null,
      'text',
      { localId: 'b', contentType: 'image/png' },
    ]);
    expect(parseEntries(text).map((e) => e.localId)).toEqual(['a']);
    expect(parseEntries('{not json')).toEqual([]);
    expect(parseEntries('{"a":1}')).toEqual([]);
  });
});

describe('the provider', () => {
  it('opens the user list after a reload, pruned, and drops the old unkeyed list', () => {
    localStorage.setItem(pendingCapturesKey, '[]');
    localStorage.setItem(
      keyFor('u1'),
      JSON.stringify([
        entry('a', 'uploading', now - 5 * minute),
        entry('b', 'uploading', now - 40 * minute),
      ]),
    );
    const store = mount('u1');
    expect(store.current.pending.map((e) => e.localId)).toEqual(['a']);
    expect(localStorage.getItem(pendingCapturesKey)).toBe(null);
    expect(parseEntries(localStorage.getItem(keyFor('u1'))).map((e) => e.localId)).toEqual(['a']);
  });

  it('adds once per local id, merges updates and finds entries by share id at once', () => {
    const store = mount('u1');
    act(() =>
      store.current.add({
        localId: 'a',
        contentType: 'video/mp4',
        phase: 'creating',
        title: 'first',
      }),
    );
    act(() =>
      store.current.add({
        localId: 'a',
        contentType: 'video/mp4',
        phase: 'ready',
        title: 'second',
      }),
    );
    expect(store.current.pending).toHaveLength(1);
    expect(store.current.pending[0]).toMatchObject({
      title: 'first',
      phase: 'creating',
      createdAt: now,
    });

    let found: unknown;
    act(() => {
      store.current.update('a', {
        phase: 'uploading',
        shareId: 's1',
        localId: 'other',
        createdAt: 1,
      });
      // Between renders: the update is already visible.
      found = store.current.findByShareId('s1');
    });
    expect(found).toMatchObject({ localId: 'a', phase: 'uploading', createdAt: now });
    act(() => store.current.update('missing', { phase: 'failed' }));
    expect(store.current.pending).toHaveLength(1);
    expect(parseEntries(localStorage.getItem(keyFor('u1')))[0]).toMatchObject({ shareId: 's1' });
  });

  it('releases object URL previews of replaced, removed and terminal entries', () => {
    // jsdom has no object URLs of its own.
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const store = mount('u1');
    act(() => {
      store.current.add({
        localId: 'a',
        contentType: 'image/png',
        phase: 'uploading',
        localPreviewUri: 'blob:one',
      });
      store.current.add({
        localId: 'b',
        contentType: 'image/png',
        phase: 'ready',
        localPreviewUri: 'blob:two',
      });
      store.current.add({
        localId: 'c',
        contentType: 'image/png',
        phase: 'uploading',
        localPreviewUri: 'blob:three',
      });
    });
    act(() => store.current.update('a', { localPreviewUri: 'https://x.test/p.png' }));
    act(() => store.current.clearTerminal());
    act(() => store.current.remove('c'));
    expect(revoke.mock.calls.map(([uri]) => uri)).toEqual(['blob:one', 'blob:two', 'blob:three']);
    expect(store.current.pending.map((e) => e.localId)).toEqual(['a']);
    delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
  });

  it('prunes every minute while running', () => {
    const store = mount('u1');
    act(() => store.current.add({ localId: 'a', contentType: 'video/mp4', phase: 'uploading' }));
    act(() => vi.advanceTimersByTime(31 * minute));
    expect(store.current.pending).toEqual([]);
  });

  it('follows another window through storage events', () => {
    const store = mount('u1');
    const other = JSON.stringify([entry('x', 'processing', now)]);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: keyFor('u1'), newValue: other }));
    });
    expect(store.current.pending.map((e) => e.localId)).toEqual(['x']);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: keyFor('u2'), newValue: '[]' }));
      window.dispatchEvent(new StorageEvent('storage', { key: keyFor('u1'), newValue: '{broken' }));
    });
    expect(store.current.pending.map((e) => e.localId)).toEqual(['x']);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: keyFor('u1'), newValue: null }));
    });
    expect(store.current.pending).toEqual([]);
  });

  it('clears the lists of every user at the last sign-out', () => {
    localStorage.setItem(keyFor('u2'), JSON.stringify([entry('y', 'uploading', now)]));
    localStorage.setItem('zuvor-theme-cache', 'dark');
    const store = mount('u1');
    act(() => store.current.add({ localId: 'a', contentType: 'video/mp4', phase: 'uploading' }));
    act(() => clearAllPendingCaptures());
    expect(store.current.pending).toEqual([]);
    expect(localStorage.getItem(keyFor('u2'))).toBe(null);
    expect(localStorage.getItem('zuvor-theme-cache')).toBe('dark');
  });

  it('keeps a list without a user in memory only', () => {
    const store = mount(null);
    act(() => store.current.add({ localId: 'a', contentType: 'video/mp4', phase: 'uploading' }));
    expect(store.current.pending).toHaveLength(1);
    expect(localStorage.length).toBe(0);
  });

  it("carries captures added before the user was known into that user's list, and no further", () => {
    localStorage.setItem(keyFor('u1'), JSON.stringify([entry('stored', 'uploading', now)]));
    const handle = { current: null as unknown as PendingCaptures };
    function Probe() {
      handle.current = usePendingCaptures();
      return null;
    }
    root = createRoot(document.createElement('div'));
    const show = (userId: string | null) =>
      act(() =>
        root!.render(
          <PendingCapturesProvider userId={userId}>
            <Probe />
          </PendingCapturesProvider>,
        ),
      );
    show(null);
    act(() =>
      handle.current.add({ localId: 'early', contentType: 'image/webp', phase: 'uploading' }),
    );
    show('u1');
    expect(handle.current.pending.map((e) => e.localId)).toEqual(['stored', 'early']);
    expect(parseEntries(localStorage.getItem(keyFor('u1'))).map((e) => e.localId)).toEqual([
      'stored',
      'early',
    ]);
    // Switching to another account opens that account's list alone.
    show('u2');
    expect(handle.current.pending).toEqual([]);
  });

  it('names the provider when used outside it', () => {
    function Outside() {
      usePendingCaptures();
      return null;
    }
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    root = createRoot(document.createElement('div'));
    expect(() => act(() => root!.render(<Outside />))).toThrow(
      'usePendingCaptures must be used inside a PendingCapturesProvider',
    );
    quiet.mockRestore();
    root = null;
  });
});
