// The New Zuvo button of the main window's header and the menu it opens
// (also opened by "zuvor:open-new-zuvo" and Ctrl+Shift+K).
import { useEffect, useRef } from 'react';
import { useEscapeLayer } from '../components/modal';
import { CaptureIcon } from './CaptureIcon';
import { captureCatalogue, newMenuActionId, type LeafId } from './catalogue';
import { useZuvoCreation } from './creation';
import type { CaptureCaps, CaptureHandlers } from './creationTypes';

const kFallbackAccelerator = 'Ctrl+Shift+K';
// The menu hangs below the header and keeps this far from the window's
// bottom edge.
const kMenuTop_px = 56;
const kMenuBottomMargin_px = 8;

const rows: Record<LeafId, { cap: keyof CaptureCaps; run: (h: CaptureHandlers) => void }> = {
  'image.capture.full_screen': { cap: 'canScreenshot', run: (h) => h.quickFullscreenScreenshot() },
  'image.capture.window': { cap: 'canScreenshotWindow', run: (h) => h.onScreenshotWindow() },
  'image.capture.region': { cap: 'canScreenshotRegion', run: (h) => h.onScreenshotRegion() },
  'video.capture': { cap: 'canVideoRecord', run: (h) => h.quickStartRecording(false) },
  'video.capture.window': { cap: 'canVideoWindow', run: (h) => h.onVideoWindow(false) },
  'video.capture.region': { cap: 'canVideoRegion', run: (h) => h.onVideoRegion(false) },
  'meeting.capture': { cap: 'canMeetingCapture', run: (h) => h.quickStartMeetingWindow() },
  'image.camera': { cap: 'canCameraPhoto', run: (h) => h.startCameraPhoto() },
  'video.camera': { cap: 'canCameraVideo', run: (h) => h.startCameraCapture() },
  'audio.capture': { cap: 'canVoiceNote', run: (h) => h.quickStartVoice() },
  'clipboard.create': { cap: 'canCreateFromClipboard', run: (h) => h.createFromClipboard() },
  import: { cap: 'canImportFile', run: (h) => h.onImportFile() },
};

// The button's tooltip: its name and the key that opens the menu.
export function newZuvoTooltip(accelerators: ReadonlyMap<string, string>): string {
  return `New Zuvo (${accelerators.get(newMenuActionId) ?? kFallbackAccelerator})`;
}

export function NewZuvoButton({ narrow = false }: { narrow?: boolean }) {
  const { menuOpen, setMenuOpen } = useZuvoCreation();
  return (
    <button
      type="button"
      data-zuvor-part="new-zuvo"
      aria-haspopup="menu"
      aria-expanded={menuOpen}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={() => setMenuOpen(!menuOpen)}
      style={{
        font: '600 13px var(--font-sans)',
        padding: '7px 12px',
        borderRadius: 8,
        border: 'none',
        background: 'var(--accent)',
        color: '#fff',
        cursor: 'pointer',
      }}
    >
      {narrow ? 'New' : 'New Zuvo'} <span aria-hidden="true">▾</span>
    </button>
  );
}

export function NewZuvoMenu() {
  const { caps, handlers, setMenuOpen, accelerators } = useZuvoCreation();
  const menu = useRef<HTMLDivElement>(null);

  // Escape closes the menu and nothing under it (a dialog it was opened
  // over stays); a press outside closes it too.
  useEscapeLayer(true, () => setMenuOpen(false));
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (menu.current && !menu.current.contains(event.target as Node)) setMenuOpen(false);
    };
    window.addEventListener('mousedown', onPress);
    return () => window.removeEventListener('mousedown', onPress);
  }, [setMenuOpen]);

  return (
    <div
      ref={menu}
      role="menu"
      data-zuvor-part="new-zuvo-menu"
      style={{
        position: 'fixed',
        top: kMenuTop_px,
        right: 16,
        zIndex: 1000,
        // 260 pixels inside its padding and border.
        width: 274,
        // Scrolls when the window is lower than the menu (the main window
        // can be 400 pixels high).
        maxHeight: `calc(100vh - ${kMenuTop_px + kMenuBottomMargin_px}px)`,
        overflowY: 'auto',
        boxSizing: 'border-box',
        padding: 6,
        borderRadius: 12,
        background: 'var(--panel)',
        color: 'var(--text)',
        border: '1px solid var(--border)',
        boxShadow: '0 12px 32px rgba(0,0,0,0.25)',
        fontFamily: 'var(--font-sans)',
      }}
    >
      {captureCatalogue.map((group, index) => (
        <div key={group.title}>
          {index > 0 && (
            <hr style={{ border: 0, borderTop: '1px solid var(--border)', margin: '4px 6px' }} />
          )}
          <div
            style={{
              padding: '6px 8px 2px',
              fontSize: 10,
              fontWeight: 600,
              letterSpacing: 0.6,
              textTransform: 'uppercase',
              color: 'var(--text-soft)',
            }}
          >
            {group.title}
          </div>
          {group.leaves.map((leaf) => {
            const row = rows[leaf.id];
            const enabled = caps[row.cap];
            const accelerator = accelerators.get(leaf.id);
            return (
              <button
                key={leaf.id}
                type="button"
                role="menuitem"
                data-zuvor-leaf={leaf.id}
                disabled={!enabled}
                onClick={() => {
                  setMenuOpen(false);
                  row.run(handlers);
                }}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                  width: '100%',
                  padding: '6px 8px',
                  border: 'none',
                  borderRadius: 6,
                  background: 'transparent',
                  color: 'var(--text)',
                  font: '500 13px var(--font-sans)',
                  textAlign: 'left',
                  cursor: enabled ? 'pointer' : 'default',
                  opacity: enabled ? 1 : 0.4,
                }}
              >
                <span style={{ color: 'var(--text-soft)', display: 'grid' }}>
                  <CaptureIcon name={leaf.icon} size={16} />
                </span>
                <span style={{ flex: 1 }}>{leaf.label}</span>
                {accelerator && (
                  <kbd style={{ fontSize: 11, color: 'var(--text-soft)' }}>{accelerator}</kbd>
                )}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}
