import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { whileVisible } from './visibleInterval';

// jsdom's document is always "visible": the page's visibility is set by hand.
function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('whileVisible', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setVisibility('visible');
  });

  it('keeps no timer while hidden and follows the page being shown and hidden', () => {
    setVisibility('hidden');
    const tick = vi.fn();
    const stop = whileVisible(33, tick);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(tick).not.toHaveBeenCalled();

    setVisibility('visible');
    vi.advanceTimersByTime(100);
    expect(tick).toHaveBeenCalledTimes(3);

    setVisibility('hidden');
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(3);

    // Shown twice in a row still runs one timer.
    setVisibility('visible');
    setVisibility('visible');
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });

  it('stops for good: no timer and no restart on a later show', () => {
    const tick = vi.fn();
    const stop = whileVisible(33, tick);
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    setVisibility('hidden');
    setVisibility('visible');
    vi.advanceTimersByTime(1000);
    expect(tick).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
