import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMockShell } from '../native/mock-shell';
import type { MockCall, MockHost } from '../native/types';
import { RecorderControlsPage } from './RecorderControlsPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const shell = createMockShell();
const calls: MockCall[] = [];
const host: MockHost = {
  label: 'recorder-controls',
  calls,
  answer: (call) =>
    shell.answer(call, 'recorder-controls') ?? { error: `${call.command}: no answer` },
  subscribe: () => () => {},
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
});
