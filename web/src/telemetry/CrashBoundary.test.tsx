import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorScreen } from '../components/ErrorScreen';
import { CrashBoundary } from './CrashBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Broken(): never {
  throw new Error('panel state missing');
}

describe('crash boundaries', () => {
  let container: HTMLDivElement;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.append(container);
    // React reports the caught render error on the console.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    container.remove();
    vi.restoreAllMocks();
  });

  it('replaces a failed overlay with the error as plain text and starts reduced reporting', () => {
    const root = createRoot(container);
    act(() =>
      root.render(
        <CrashBoundary kind="overlay">
          <Broken />
        </CrashBoundary>,
      ),
    );
    const block = container.querySelector('[role="alert"]') as HTMLElement;
    expect(block.querySelector('b')!.textContent).toBe('Overlay error:');
    expect(block.textContent).toBe('Overlay error:Error: panel state missing');
    expect(block.style.whiteSpace).toBe('pre-wrap');
    expect(document.documentElement.dataset.zuvorCrashReporting).toBe('reduced');
    act(() => root.unmount());
  });

  it('replaces a failed main tree with the error screen and its reload', () => {
    const root = createRoot(container);
    act(() =>
      root.render(
        <CrashBoundary kind="main" screen={ErrorScreen}>
          <Broken />
        </CrashBoundary>,
      ),
    );
    expect(container.textContent).toContain('panel state missing');
    expect(container.querySelector('button')!.textContent).toBe('Reload Zuvor');
    act(() => root.unmount());
  });
});
