// The split "Share" button: the main half copies the link, the chevron opens
// a menu of other ways to share it.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
} from 'react';
import { createPortal } from 'react-dom';
import { linkedInShareUrl, mailComposerUrl, postIntentUrl } from '../helpers/shareTargets';
import { invoke } from '../telemetry/invoke';
import { Logo } from '../theme/Logo';
import { useProvidedOpener } from './ExternalLinkContext';
import { useEscapeLayer } from './modal';

export type ShareButtonSize = 'sm' | 'xs';
export type ShareButtonVariant = 'primary' | 'thumb' | 'ghost';

export interface ShareButtonProps {
  url: string;
  title: string;
  onCopy: () => Promise<void> | void;
  onToast: (message: string, ok: boolean) => void;
  // Opens an address in the user's browser.
  openExternal?: (url: string) => Promise<void>;
  size?: ShareButtonSize;
  showLabel?: boolean;
  variant?: ShareButtonVariant;
  tooltip?: string;
  brand?: boolean;
  onAfterAction?: () => void;
  onOpenLinkSettings?: () => void;
}

// Addresses go to the window's external-link opener; a window that
// provides none is still a window of the program, whose shell opens them.
const openThroughShell = async (url: string) => {
  await invoke('plugin:opener|open_url', { url });
};

// Space between the button and its menu, and the least distance the menu
// keeps from the window's edges.
const menuGap_px = 6;
const windowMargin_px = 8;

const heights: Record<ShareButtonSize, number> = { sm: 30, xs: 24 };

function halfStyle(variant: ShareButtonVariant, size: ShareButtonSize): CSSProperties {
  const filled = variant === 'primary';
  return {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    height: heights[size],
    padding: size === 'sm' ? '0 10px' : '0 7px',
    border: filled ? 'none' : '1px solid var(--border)',
    background: filled ? 'var(--accent)' : variant === 'thumb' ? 'rgba(0,0,0,0.55)' : 'transparent',
    color: filled || variant === 'thumb' ? '#fff' : 'var(--text)',
    font: 'inherit',
    fontSize: size === 'sm' ? 'var(--text-md)' : 'var(--text-sm)',
    fontWeight: 600,
    cursor: 'pointer',
  };
}

const itemStyle: CSSProperties = {
  display: 'block',
  width: '100%',
  padding: '8px 12px',
  border: 'none',
  background: 'transparent',
  color: 'var(--text)',
  font: 'inherit',
  fontSize: 'var(--text-md)',
  textAlign: 'left',
  cursor: 'pointer',
};

export function ShareButton({
  url,
  title,
  onCopy,
  onToast,
  openExternal: givenOpener,
  size = 'sm',
  showLabel = true,
  variant = 'ghost',
  tooltip = 'Copy link · ▾ for more',
  brand = false,
  onAfterAction,
  onOpenLinkSettings,
}: ShareButtonProps) {
  const provided = useProvidedOpener();
  const openExternal = givenOpener ?? provided ?? openThroughShell;
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const buttonRef = useRef<HTMLSpanElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    setOpen(false);
    setPosition(null);
  }, []);
  const canShareSheet = typeof navigator !== 'undefined' && typeof navigator.share === 'function';

  useLayoutEffect(() => {
    if (!open || !buttonRef.current || !menuRef.current) return;
    const button = buttonRef.current.getBoundingClientRect();
    const menu = menuRef.current.getBoundingClientRect();
    let top = button.bottom + menuGap_px;
    if (top + menu.height > window.innerHeight - windowMargin_px) {
      top = button.top - menuGap_px - menu.height;
    }
    const widest = window.innerWidth - windowMargin_px - menu.width;
    const left = Math.max(windowMargin_px, Math.min(button.right - menu.width, widest));
    setPosition({ top, left });
  }, [open]);

  // Escape closes the menu, and only the menu (not the dialog or panel it
  // lies in).
  useEscapeLayer(open, close);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      close();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [open, close]);

  async function copy() {
    try {
      await onCopy();
      onToast('Link copied', true);
      onAfterAction?.();
    } catch (error) {
      const message =
        error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      onToast(message || "Couldn't copy link", false);
    }
  }

  async function openTarget(address: string, failure: string) {
    try {
      await openExternal(address);
      onAfterAction?.();
    } catch {
      onToast(failure, false);
    }
  }

  const items: Array<{ label: string; run: () => void | Promise<void> }> = [
    { label: 'Copy link', run: copy },
    { label: 'Email', run: () => openTarget(mailComposerUrl(url, title), "Couldn't open Gmail") },
    {
      label: 'Post on X',
      run: () => openTarget(postIntentUrl(url, title), "Couldn't open share target"),
    },
    {
      label: 'Share on LinkedIn',
      run: () => openTarget(linkedInShareUrl(url), "Couldn't open share target"),
    },
  ];
  if (canShareSheet) {
    items.push({
      label: 'More…',
      run: () => navigator.share({ url, title }).catch(() => {}),
    });
  }
  if (onOpenLinkSettings) {
    items.push({
      label: 'Link settings and viewers',
      run: () => {
        onOpenLinkSettings();
        onAfterAction?.();
      },
    });
  }

  const half = halfStyle(variant, size);
  return (
    <span
      ref={buttonRef}
      className="zuvor-share-button"
      style={{ display: 'inline-flex', borderRadius: 8, overflow: 'hidden' }}
    >
      <button
        type="button"
        aria-label="Copy link"
        title={open ? undefined : tooltip}
        onClick={() => void copy()}
        style={half}
      >
        <Logo size={size === 'sm' ? 16 : 14} alt="" />
        {showLabel && <span>{brand ? 'Share Zuvo' : 'Share'}</span>}
      </button>
      <button
        type="button"
        aria-label="More share options"
        aria-haspopup="menu"
        aria-expanded={open}
        title={open ? undefined : tooltip}
        onClick={() => (open ? close() : setOpen(true))}
        style={{
          ...half,
          padding: '0 7px',
          borderLeft: variant === 'primary' ? '1px solid rgba(255,255,255,0.35)' : 'none',
        }}
      >
        ▾
      </button>
      {/* On the document's body: a fixed menu inside a contained box (the
          library's blocks of cards) would be placed and clipped by it. */}
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            style={{
              position: 'fixed',
              top: position?.top ?? 0,
              left: position?.left ?? 0,
              visibility: position ? 'visible' : 'hidden',
              minWidth: 200,
              padding: '4px 0',
              background: 'var(--panel)',
              border: '1px solid var(--border)',
              borderRadius: 10,
              boxShadow: '0 8px 24px rgba(0,0,0,0.18)',
              zIndex: 1000,
            }}
          >
            {items.map((item) => (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                style={itemStyle}
                onClick={() => {
                  close();
                  void item.run();
                }}
              >
                {item.label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
