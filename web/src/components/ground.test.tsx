import { act, useEffect, useState, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';
import { ErrorPanel } from './ErrorPanel';
import { ExternalLink, ExternalLinkProvider, openExternalUrl } from './ExternalLinkContext';
import { Icon, iconNames } from './Icon';
import { holdModal, useEscapeLayer, useModal } from './modal';
import { Toast, ToastHost, kToastMaxShown, useToasts } from './Toast';
import { tooltipPlace } from './Tooltip';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: Array<{ root: Root; container: HTMLElement }> = [];
afterEach(() => {
  for (const { root, container } of mounted.splice(0)) {
    act(() => root.unmount());
    container.remove();
  }
  vi.useRealTimers();
});

function render(element: ReactElement): { container: HTMLElement; root: Root } {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  mounted.push({ root, container });
  act(() => root.render(element));
  return { container, root };
}

const escape = () =>
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });
const marker = () => ({
  count: document.documentElement.dataset.modalOpenCount,
  open: document.documentElement.hasAttribute('data-modal-open'),
  overflow: document.body.style.overflow,
});

describe('the modal marker', () => {
  it('nests: a dialog closed first over another leaves the body still until the other goes', () => {
    document.body.style.overflow = 'scroll';
    const below = holdModal();
    const above = holdModal();
    expect(marker()).toEqual({ count: '2', open: true, overflow: 'hidden' });
    above();
    above(); // a second release of the same hold counts once
    expect(marker()).toEqual({ count: '1', open: true, overflow: 'hidden' });
    below();
    expect(marker()).toEqual({ count: undefined, open: false, overflow: 'scroll' });
    document.body.style.overflow = '';
  });
});

function Layer({ name, log, busy = false }: { name: string; log: string[]; busy?: boolean }) {
  const [open, setOpen] = useState(true);
  useModal(
    open,
    busy
      ? undefined
      : () => {
          log.push(name);
          setOpen(false);
        },
  );
  return open ? <div data-layer={name} /> : null;
}

function Popover({ log }: { log: string[] }) {
  const [open, setOpen] = useState(true);
  useEscapeLayer(open, () => {
    log.push('menu');
    setOpen(false);
  });
  return open ? <div data-layer="menu" /> : null;
}

describe('Escape', () => {
  it('closes one layer at a time, the last shown first, and the page below never hears it', () => {
    const log: string[] = [];
    const page = vi.fn();
    document.addEventListener('keydown', page);
    render(
      <>
        <Layer name="dialog" log={log} />
        <Layer name="confirm" log={log} />
        <Popover log={log} />
      </>,
    );
    escape();
    expect(log).toEqual(['menu']);
    escape();
    expect(log).toEqual(['menu', 'confirm']);
    expect(marker().count).toBe('1');
    escape();
    expect(log).toEqual(['menu', 'confirm', 'dialog']);
    expect(marker().open).toBe(false);
    expect(page).not.toHaveBeenCalled();
    // With no layer left the page has it again.
    escape();
    expect(page).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', page);
  });

  it('a busy dialog keeps the key from what lies below and stays', () => {
    const log: string[] = [];
    render(
      <>
        <Layer name="dialog" log={log} />
        <Layer name="busy" log={log} busy />
      </>,
    );
    escape();
    expect(log).toEqual([]);
    expect(document.querySelector('[data-layer="busy"]')).not.toBeNull();
  });
});

describe('the confirmation dialog', () => {
  it('reads "Working…" while its action runs, cannot be dismissed then, and says a failure', async () => {
    let finish: (ok: boolean) => void = () => {};
    const cancel = vi.fn();
    const errors: string[] = [];
    render(
      <ConfirmDialog
        title="Delete forever?"
        message="It goes."
        confirmLabel="Delete forever"
        onConfirm={() =>
          new Promise<void>((resolve, reject) => {
            finish = (ok) => (ok ? resolve() : reject(new Error('delete: HTTP 500')));
          })
        }
        onCancel={cancel}
        onError={(text) => errors.push(text)}
      />,
    );
    const button = (text: string) =>
      [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;
    expect(document.activeElement).toBe(button('Cancel'));
    act(() => button('Delete forever').click());
    expect(button('Working…').disabled).toBe(true);
    escape();
    act(() => {
      document
        .querySelector('.zuvor-backdrop')!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(cancel).not.toHaveBeenCalled();
    await act(async () => finish(false));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('delete: HTTP 500');
    expect(errors).toEqual(['delete: HTTP 500']);
    escape();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe('the toast host', () => {
  it('stands the notices of different flows one above the other, at most a few', () => {
    vi.useFakeTimers();
    const holder: { show: ReturnType<typeof useToasts> } = { show: () => {} };
    function Shower() {
      const show = useToasts();
      useEffect(() => {
        holder.show = show;
      });
      return null;
    }
    render(
      <ToastHost>
        <Toast part="capture-toast" toast={{ text: 'Screenshot taken', kind: 'ok' }} />
        <Toast part="recording-toast" toast={{ text: 'Recording saved', kind: 'info' }} />
        <Shower />
      </ToastHost>,
    );
    const host = document.querySelector('[data-zuvor-part="toast-host"]')!;
    expect([...host.querySelectorAll('[role="status"]')].map((t) => t.textContent)).toEqual([
      'Screenshot taken',
      'Recording saved',
    ]);
    act(() => {
      for (let i = 1; i <= kToastMaxShown + 2; i++)
        holder.show(`Note ${i}`, 'info', { duration_ms: 1000 });
    });
    const notes = () =>
      [...host.querySelectorAll('[data-zuvor-part="page-toast"]')].map((t) => t.textContent);
    expect(notes()).toHaveLength(kToastMaxShown);
    expect(notes().at(-1)).toBe(`Note ${kToastMaxShown + 2}`);
    act(() => vi.advanceTimersByTime(1000));
    expect(notes()).toEqual([]);
  });

  it('without a host a toast stands alone at the bottom right', () => {
    const { container } = render(
      <Toast part="capture-toast" toast={{ text: 'Hi', kind: 'error' }} />,
    );
    const toast = container.querySelector<HTMLElement>('[data-zuvor-part="capture-toast"]')!;
    expect(toast.style.position).toBe('fixed');
  });
});

describe('the tooltip place', () => {
  const view = { width: 640, height: 400 };
  const size = { width: 100, height: 24 };
  it.each([
    // [anchor, asked side, expected side, expected left, expected top]
    ['room above', { left: 270, top: 200, width: 100, height: 30 }, 'above', 'above', 270, 168],
    [
      'header at the top flips below',
      { left: 270, top: 10, width: 100, height: 30 },
      'above',
      'below',
      270,
      48,
    ],
    [
      'below at the bottom flips above',
      { left: 270, top: 360, width: 100, height: 30 },
      'below',
      'above',
      270,
      328,
    ],
    [
      'left edge keeps 8 px',
      { left: 0, top: 200, width: 20, height: 20 },
      'above',
      'above',
      8,
      168,
    ],
    [
      'right edge keeps 8 px',
      { left: 620, top: 200, width: 20, height: 20 },
      'below',
      'below',
      532,
      228,
    ],
  ] as const)('%s', (_name, anchor, asked, side, left, top) => {
    expect(tooltipPlace(anchor, size, view, asked)).toEqual({ side, left, top });
  });
});

describe('external links', () => {
  it('without an opener: mail, phone and message addresses through a link, others a new window', async () => {
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push(`${this.href} ${this.rel}`);
    });
    for (const url of ['mailto:a@b.c', 'TEL:+100', 'sms:+100']) await openExternalUrl(url, null);
    await openExternalUrl('https://example.com/', null);
    expect(clicked).toEqual([
      'mailto:a@b.c noopener noreferrer',
      'tel:+100 noopener noreferrer',
      'sms:+100 noopener noreferrer',
    ]);
    expect(opened).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener,noreferrer');
    const open = vi.fn();
    await openExternalUrl('mailto:a@b.c', open);
    expect(open).toHaveBeenCalledWith('mailto:a@b.c');
    click.mockRestore();
    opened.mockRestore();
  });

  it('keep their address with an opener', () => {
    const { container } = render(
      <ExternalLinkProvider open={() => {}}>
        <ExternalLink href="https://example.com/x">x</ExternalLink>
      </ExternalLinkProvider>,
    );
    expect(container.querySelector('a')!.getAttribute('href')).toBe('https://example.com/x');
  });
});

describe('the error panel and icons', () => {
  it('the panel says the defaults and offers a retry only when given', () => {
    const retry = vi.fn();
    const { container } = render(<ErrorPanel onRetry={retry} />);
    expect(container.textContent).toBe(
      "!Something went wrongWe couldn't load this right now. Please try again.Try again",
    );
    act(() => container.querySelector('button')!.click());
    expect(retry).toHaveBeenCalled();
    const bare = render(
      <ErrorPanel title="We couldn't load your library" message="offline" compact />,
    );
    expect(bare.container.querySelector('button')).toBeNull();
  });

  it('every icon name draws, with a name only when titled', () => {
    const { container } = render(
      <>
        {iconNames.map((name) => (
          <Icon key={name} name={name} />
        ))}
        <Icon name="crown" title="Admin" variant="highlight" />
      </>,
    );
    const svgs = [...container.querySelectorAll('svg')];
    for (const svg of svgs.slice(0, -1)) {
      expect(svg.querySelectorAll('path').length).toBeGreaterThan(0);
      expect(svg.getAttribute('aria-hidden')).toBe('true');
    }
    const titled = svgs.at(-1)!;
    expect(titled.getAttribute('role')).toBe('img');
    expect(titled.getAttribute('aria-label')).toBe('Admin');
    expect(titled.querySelector('circle')).not.toBeNull();
  });
});
