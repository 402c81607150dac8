import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMockShell } from '../native/mock-shell';
import { emitCommand, type MockCall, type MockHost } from '../native/types';
import { RecorderControlsPage } from './RecorderControlsPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const shell = createMockShell();
const calls: MockCall[] = [];
const host: MockHost = {
  label: 'recorder-controls',
  calls,
  answer: (call) =>
    shell.answer(call, 'recorder-controls') ?? { error: `${call.command}: no answer` },
  subscribe: (fn) => {
    subscribers.add(fn);
    return () => subscribers.delete(fn);
  },
};
const subscribers = new Set<(event: string, payload: unknown) => void>();
const announce = (event: string, payload: unknown) => {
  for (const fn of [...subscribers]) fn(event, payload);
};
window.__zuvorMock = host;

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

// The pointer poll's timers: the only interval the page sets at 33 ms.
const pollTimers = (spy: { mock: { calls: unknown[][] } }) =>
  spy.mock.calls.filter((args) => args[1] === 33).length;

let root: Root | null = null;
let container: HTMLElement | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
});
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setVisibility('visible');
});

describe('the recorder controls while their window is hidden', () => {
  it('keep no pointer poll, and poll once shown', async () => {
    setVisibility('hidden');
    const intervals = vi.spyOn(window, 'setInterval');
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
    act(() => root!.render(<RecorderControlsPage />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    // A hidden window's page wakes the shared web process for nothing.
    expect(pollTimers(intervals)).toBe(0);
    expect(calls.some((c) => c.command.includes('cursor_position'))).toBe(false);

    act(() => setVisibility('visible'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(pollTimers(intervals)).toBe(1);
    expect(calls.some((c) => c.command.includes('cursor_position'))).toBe(true);
  });

  // The permanent window's page loads hidden at start-up; a cancel from it
  // would end whatever the main page began meanwhile (a region selection's
  // overlay goes with the controls), even once the window is shown soon
  // after its load.
  it.each([
    ['hidden', 'hidden', 0],
    ['hidden', 'visible', 0],
    ['visible', 'visible', 1],
  ] as const)(
    'loaded %s, then %s: cancels %i time(s) when no recorder answers',
    async (atLoad, then, cancels) => {
      setVisibility(atLoad);
      container = document.createElement('div');
      document.body.append(container);
      root = createRoot(container);
      act(() => root!.render(<RecorderControlsPage />));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
      act(() => setVisibility(then));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(2000);
      });
      const sent = calls.filter(
        (c) =>
          c.command === emitCommand &&
          (c.args as { event?: string } | undefined)?.event === 'zuvor:recorder:cancel-clicked',
      );
      expect(sent).toHaveLength(cancels);
    },
  );
});

describe('the recording dot', () => {
  it('blinks at the rate the clock redraws, bright and dim in turn', async () => {
    setVisibility('visible');
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
    act(() => root!.render(<RecorderControlsPage />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    act(() => announce('zuvor:recorder:started', { startedAtMs: Date.now(), withAudio: true }));
    const dot = () => document.querySelector('.zrc-dot')!;
    expect(dot().getAttribute('data-dot')).toBe('recording');
    const seen: string[] = [];
    for (let step = 0; step < 12; step++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(250);
      });
      const dim = dot().getAttribute('data-dim')!;
      if (seen.at(-1) !== dim) seen.push(dim);
    }
    // 3 s: four halves of the blink, each shown once.
    expect(seen.length).toBeGreaterThanOrEqual(4);
    expect(new Set(seen)).toEqual(new Set(['true', 'false']));
    expect(document.querySelector('[data-zuvor-part="clock"]')!.textContent).toBe('00:03');
  });
});
