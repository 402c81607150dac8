import { act, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ErrorScreen } from '../components/ErrorScreen';
import {
  ReportProblemDialog,
  buildReport,
  type ProblemReport,
} from '../report-problem/ReportProblemDialog';
import { signOutMessage } from './AccountMenu';
import { unseenBadge, versionPillName } from './Frame';
import { healthPoller, kAvailableDelay_ms, kUnavailableDelay_ms } from './health';
import { HealthGate } from './HealthGate';
import { zuvoLinkShareId } from '../auth/deepLinks';
import { openShareRequest } from './openShare';
import { processingLabel } from './ProcessingCard';
import { taskbarState } from './taskbar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  container?.remove();
  root = null;
  container = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
function render(element: React.ReactElement) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(element));
  return container;
}
const button = (name: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;
const settle = () => act(async () => {});

describe('taskbar progress', () => {
  const up = (totalBytes?: number, uploadedBytes?: number, phase = 'uploading') => ({
    localId: Math.random().toString(36),
    contentType: 'video/mp4',
    phase,
    totalBytes,
    uploadedBytes,
  });
  it.each([
    ['nothing running', [], { count: 0, percent: null }],
    [
      'only finished entries',
      [up(10, 10, 'ready'), up(1, 0, 'failed'), up(1, 0, 'preparing')],
      { count: 0, percent: null },
    ],
    [
      'one of 100 of 200 bytes and two unsized',
      [up(200, 100), up(), up(undefined, undefined, 'processing')],
      { count: 3, percent: 50 },
    ],
    ['a just-started upload shows at least 1 %', [up(1_000_000, 0)], { count: 1, percent: 1 }],
    [
      'a complete upload still finalising shows at most 99 %',
      [up(10, 10, 'finalizing')],
      { count: 1, percent: 99 },
    ],
    ['sizes weigh by bytes among the sized', [up(100, 100), up(300, 0)], { count: 2, percent: 25 }],
  ])('%s', (_name, pending, expected) => {
    expect(taskbarState(pending)).toEqual(expected);
  });
});

describe('frame texts', () => {
  it.each([
    [0, '0'],
    [1, '1'],
    [99, '99'],
    [120, '99+'],
  ])('release notes badge for %i', (n, text) => expect(unseenBadge(n)).toBe(text));

  it.each([
    ['1.2.3', 0, null, 'Zuvor v1.2.3. Release Notes'],
    ['1.2.3', 1, null, 'Zuvor v1.2.3. Release Notes. 1 unrevealed release notes update'],
    [
      '1.2.3',
      120,
      '1.3.0',
      'Zuvor v1.2.3. Release Notes. 120 unrevealed release notes updates. Update to v1.3.0 available',
    ],
    [null, 0, null, 'Zuvor v…. Release Notes'],
  ])('version pill name for v%s with %i unseen', (version, unseen, update, name) => {
    expect(versionPillName(version, unseen, update)).toBe(name);
  });

  it.each([
    ['a@x.test', 2, 'Sign out of a@x.test? Your other 2 accounts stay signed in.'],
    ['a@x.test', 1, 'Sign out of a@x.test? Your other account stays signed in.'],
    [null, 1, 'Sign out of this account? Your other account stays signed in.'],
    ['a@x.test', 0, "You'll need to sign back in as a@x.test (or another account) to continue."],
    [null, 0, "You'll need to sign back in to continue."],
  ])('sign-out message for %s with %i others', (email, others, text) => {
    expect(signOutMessage(email, others)).toBe(text);
  });

  it.each([
    [
      'Preparing recording',
      { progress: 0.421, input_size: 52_340_000, phase: 'compressing' },
      '42% · 52.3 MB',
    ],
    [
      'Processing recording',
      { progress: 1.2, input_size: 250_400_000, phase: 'remux' },
      '100% · 250 MB',
    ],
  ])('processing card: %s', (title, progress, detail) => {
    expect(processingLabel(progress)).toEqual({ title, detail });
  });
});

describe('share links and open requests', () => {
  it.each([
    ['zuvor://zuvo/abc123', 'abc123'],
    ['zuvor://ZUVO/Ab_c-12', 'Ab_c-12'],
    ['zuvor:///zuvo/abcdef/extra', 'abcdef'],
    ['zuvor://zuvo/%20abcdef%20', 'abcdef'],
    ['zuvor://zuvo/abc12', null],
    ['zuvor://zuvo/abc.123', null],
    ['zuvor://zuvo/', null],
    ['zuvor://record?session=x', null],
    ['https://zuvo/abcdef', null],
    ['not a url', null],
  ])('%s gives %s', (url, id) => expect(zuvoLinkShareId(url)).toBe(id));

  it('builds the request from the panel payload', () => {
    expect(openShareRequest({ action: 'annotate' }, 5)).toBe(null);
    expect(openShareRequest({ shareId: 's1', action: 'edit', previewUrl: 7 }, 5)).toEqual({
      shareId: 's1',
      action: 'detail',
      createdAt: 5,
    });
    expect(
      openShareRequest(
        { shareId: 's1', action: 'annotate', requestId: 'r', previewUrl: 'blob:p' },
        5,
      ),
    ).toEqual({
      shareId: 's1',
      action: 'annotate',
      requestId: 'r',
      previewUrl: 'blob:p',
      createdAt: 5,
    });
  });
});

describe('health poller', () => {
  it('checks at once, again in 5 s while down and 60 s once up, one check at a time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const answers: Array<() => Promise<Response>> = [
      () => Promise.resolve(new Response('', { status: 503 })),
      () => Promise.reject(new TypeError('Failed to fetch')),
      () => Promise.resolve(new Response('{}', { status: 200 })),
    ];
    const fetch = vi.fn((..._args: unknown[]) => answers.shift()!());
    vi.stubGlobal('fetch', fetch);
    const recovered = vi.fn();
    const poller = healthPoller('http://127.0.0.1:9', recovered);
    poller.start();
    poller.checkNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]![0]).toBe('http://127.0.0.1:9/healthz');
    expect(poller.state()).toMatchObject({
      status: 'unavailable',
      lastError: 'HTTP 503',
      nextDelay_ms: kUnavailableDelay_ms,
    });
    await vi.advanceTimersByTimeAsync(kUnavailableDelay_ms);
    expect(poller.state()).toMatchObject({ status: 'unavailable', lastError: 'Failed to fetch' });
    await vi.advanceTimersByTimeAsync(kUnavailableDelay_ms);
    expect(poller.state()).toMatchObject({
      status: 'available',
      lastError: null,
      nextDelay_ms: kAvailableDelay_ms,
    });
    expect(recovered).toHaveBeenCalledTimes(1);

    window.dispatchEvent(new Event('offline'));
    expect(poller.state()).toMatchObject({ status: 'unavailable', lastError: 'Network offline' });
    answers.push(() => Promise.resolve(new Response('{}', { status: 200 })));
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(4);
    expect(poller.state().status).toBe('available');
    poller.stop();
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(kAvailableDelay_ms * 2);
    expect(fetch).toHaveBeenCalledTimes(4);
  });

  it('looks again 5 s after the browser goes offline, not when the next check of a good answer was due', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const fetch = vi.fn((..._args: unknown[]) =>
      Promise.resolve(new Response('{}', { status: 200 })),
    );
    vi.stubGlobal('fetch', fetch);
    const poller = healthPoller('http://127.0.0.1:9');
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.state().status).toBe('available');
    window.dispatchEvent(new Event('offline'));
    expect(poller.state()).toMatchObject({
      status: 'unavailable',
      nextDelay_ms: kUnavailableDelay_ms,
    });
    fetch.mockImplementation(() => Promise.reject(new TypeError('Failed to fetch')));
    await vi.advanceTimersByTimeAsync(kUnavailableDelay_ms);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(poller.state()).toMatchObject({ status: 'unavailable', lastError: 'Failed to fetch' });
    // Waiting for the backend ends with the first good answer.
    let back = false;
    void poller.whenAvailable().then(() => (back = true));
    fetch.mockImplementation(() => Promise.resolve(new Response('{}', { status: 200 })));
    expect((await poller.check()).status).toBe('available');
    await vi.advanceTimersByTimeAsync(0);
    expect(back).toBe(true);
    poller.stop();
  });

  it('polls again after a stop and a start, and a check cut off by the stop writes nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let answer!: (response: Response) => void;
    const fetch = vi.fn(
      (..._args: unknown[]) => new Promise<Response>((resolve) => (answer = resolve)),
    );
    vi.stubGlobal('fetch', fetch);
    const poller = healthPoller('http://127.0.0.1:9');
    poller.start();
    const first = answer;
    poller.stop();
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(2);
    first(new Response('', { status: 503 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.state().status).toBe('checking');
    answer(new Response('', { status: 502 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.state()).toMatchObject({ status: 'unavailable', lastError: 'HTTP 502' });
    // The next check is scheduled by the poller that runs now.
    answer = () => {};
    await vi.advanceTimersByTimeAsync(kUnavailableDelay_ms);
    expect(fetch).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it('covers the window in StrictMode, whose first effect pass is undone at once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const fetch = vi.fn((..._args: unknown[]) =>
      Promise.resolve(new Response('', { status: 503 })),
    );
    vi.stubGlobal('fetch', fetch);
    render(
      <StrictMode>
        <HealthGate origin="http://127.0.0.1:9">
          <p>signed-in tree</p>
        </HealthGate>
      </StrictMode>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.body.textContent).toContain("Can't reach Zuvor");
    expect(document.body.textContent).toContain('Last error: HTTP 503');
    fetch.mockImplementation(() => Promise.resolve(new Response('{}', { status: 200 })));
    await act(() => vi.advanceTimersByTimeAsync(kUnavailableDelay_ms));
    expect(document.body.textContent).toBe('signed-in tree');
  });
});

describe('report a problem', () => {
  it('sends a blank expectation as null and none at all for feedback', () => {
    expect(buildReport('bug', '  broke  ', '   ', 'id')).toEqual({
      kind: 'bug',
      description: 'broke',
      expected: null,
      clientRequestId: 'id',
    });
    expect(buildReport('feedback', 'idea', 'ignored', 'id').expected).toBe(null);
    expect(buildReport('bug', 'x'.repeat(9000), 'y'.repeat(5000), 'id')).toMatchObject({
      description: 'x'.repeat(8000),
      expected: 'y'.repeat(4000),
    });
  });

  it('keeps the text and the request id across a failure, and starts afresh after success', async () => {
    const sent: ProblemReport[] = [];
    let fail = true;
    const submit = async (report: ProblemReport) => {
      sent.push(report);
      if (fail) throw new Error('POST /api/feedback failed: 502');
      return { requestId: 'fb_9' };
    };
    const onError = vi.fn();
    function Host({ open }: { open: boolean }) {
      return (
        <ReportProblemDialog
          open={open}
          onClose={() => {}}
          onSubmit={submit}
          onSubmitError={onError}
        />
      );
    }
    render(<Host open />);
    const typeInto = (el: HTMLTextAreaElement, text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(
          el,
          text,
        );
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    expect(button('Send')!.disabled).toBe(true);
    typeInto(document.querySelector('textarea')!, 'It froze');
    act(() => button('Send')!.click());
    await settle();
    expect(document.body.textContent).toContain('POST /api/feedback failed: 502');
    expect(onError).toHaveBeenCalledTimes(1);

    // Closed and opened again: still there.
    act(() => root!.render(<Host open={false} />));
    act(() => root!.render(<Host open />));
    expect(document.querySelector('textarea')!.value).toBe('It froze');
    fail = false;
    act(() => button('Send')!.click());
    await settle();
    expect(sent[1]!.clientRequestId).toBe(sent[0]!.clientRequestId);
    expect(document.body.textContent).toContain(
      "Thanks, it's logged as fb_9. We read every report.",
    );
    act(() => button('Done')!.click());
    act(() => root!.render(<Host open={false} />));
    act(() => root!.render(<Host open />));
    expect(document.querySelector('textarea')!.value).toBe('');

    // The feedback kind has no expectation field.
    const feedback = [...document.querySelectorAll<HTMLInputElement>('input[type="radio"]')][1]!;
    act(() => feedback.click());
    expect(document.querySelectorAll('textarea')).toHaveLength(1);
    expect(document.body.textContent).toContain("What's on your mind?");
    typeInto(document.querySelector('textarea')!, 'More colours');
    act(() => button('Send')!.click());
    await settle();
    expect(sent[2]!.clientRequestId).not.toBe(sent[0]!.clientRequestId);
  });
});

describe('error screen', () => {
  it('offers only the reload and the details without a crash report id', () => {
    render(
      <ErrorScreen
        error={new Error('boom')}
        eventId={null}
        onReload={() => {}}
        sendFeedback={async () => {}}
      />,
    );
    expect([...document.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Reload Zuvor',
    ]);
    expect(document.querySelector('textarea')).toBe(null);
    expect(document.querySelector('details')!.textContent).toBe('Technical detailsError: boom');
  });

  it('attaches what the user was doing to the report, and lets a failed send be repeated', async () => {
    const send = vi
      .fn()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValueOnce(undefined);
    render(
      <ErrorScreen
        error="bad"
        eventId="ev1"
        onReload={() => {}}
        sendFeedback={send}
        secondary={{ label: 'Open logs', action: () => {} }}
      />,
    );
    expect(document.querySelector('details pre')!.textContent).toBe('bad\nReference: ev1');
    const area = document.querySelector('textarea')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(
        area,
        ' clicking save ',
      );
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(button('Open logs')).not.toBe(null);
    act(() => button('Send')!.click());
    await settle();
    expect(document.body.textContent).toContain(
      "That didn't send. Check your connection and try again.",
    );
    act(() => button('Send')!.click());
    await settle();
    expect(send.mock.calls).toEqual([
      ['clicking save', 'ev1'],
      ['clicking save', 'ev1'],
    ]);
    expect(document.body.textContent).toContain("Thanks, that's attached to the report.");
    expect(button('Send')).toBe(null);
  });
});
