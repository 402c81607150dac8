// The capture launcher ("New Zuvo" window): the capture actions as rows; a
// row hands its id to the program, which hides this window and starts the
// capture in the main page.
import { useEffect, useRef, useState } from 'react';
import { useWindowShape } from '../components/windowShape';
import { closeCaptureLauncher, triggerCaptureFromLauncher } from '../native/capture';
import { Logo } from '../theme/Logo';
import { CaptureIcon } from './CaptureIcon';
import { captureCatalogue, unbuiltLeaves, type LeafId } from './catalogue';

export function CaptureLauncherPage() {
  useWindowShape();
  const [pending, setPending] = useState<LeafId | null>(null);
  // The state updates a render later; a second click before then must not
  // start a second capture.
  const pendingRef = useRef<LeafId | null>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      void closeCaptureLauncher().catch(() => {});
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  async function choose(id: LeafId) {
    if (pendingRef.current || unbuiltLeaves.has(id)) return;
    pendingRef.current = id;
    setPending(id);
    try {
      await triggerCaptureFromLauncher(id);
      await closeCaptureLauncher();
    } catch {
      // The program reports its own failures; the launcher only gets ready
      // for the next choice.
    } finally {
      pendingRef.current = null;
      setPending(null);
    }
  }

  return (
    <div
      data-zuvor-page="capture-launcher"
      style={{
        position: 'fixed',
        inset: 0,
        padding: 10,
        boxSizing: 'border-box',
        display: 'flex',
        fontFamily: 'var(--font-sans)',
      }}
    >
      <div
        data-window-shape
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          minHeight: 0,
          borderRadius: 14,
          background: 'var(--panel)',
          color: 'var(--text)',
          border: '1px solid var(--border)',
          boxShadow: '0 12px 36px rgba(0,0,0,0.3)',
          overflow: 'hidden',
        }}
      >
        <header
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            padding: '12px 12px 10px 16px',
            borderBottom: '1px solid var(--border)',
          }}
        >
          <Logo variant="wordmark" size={26} />
          <button
            type="button"
            aria-label="Close"
            title="Close (Esc)"
            onClick={() => void closeCaptureLauncher().catch(() => {})}
            style={{
              width: 28,
              height: 28,
              borderRadius: 8,
              border: 'none',
              background: 'transparent',
              color: 'var(--text-soft)',
              fontSize: 18,
              lineHeight: 1,
              cursor: 'pointer',
            }}
          >
            ×
          </button>
        </header>
        <div style={{ overflow: 'auto', padding: '4px 8px 10px' }}>
          {captureCatalogue.map((group, index) => (
            <section key={group.title}>
              {index > 0 && (
                <hr
                  style={{ border: 0, borderTop: '1px solid var(--border)', margin: '4px 8px' }}
                />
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
                const opening = pending === leaf.id;
                // Shown as the New menu shows an action it cannot run.
                const unbuilt = unbuiltLeaves.has(leaf.id);
                const live = pending === null && !unbuilt;
                return (
                  <button
                    key={leaf.id}
                    type="button"
                    data-zuvor-leaf={leaf.id}
                    disabled={!live}
                    onClick={() => void choose(leaf.id)}
                    style={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 10,
                      width: '100%',
                      padding: '6px 8px',
                      border: 'none',
                      borderRadius: 8,
                      background: opening ? 'var(--panel-2)' : 'transparent',
                      color: 'var(--text)',
                      font: '500 13px var(--font-sans)',
                      textAlign: 'left',
                      cursor: live ? 'pointer' : 'default',
                      opacity: unbuilt ? 0.4 : pending !== null && !opening ? 0.52 : 1,
                    }}
                    onMouseEnter={(e) => {
                      if (live) e.currentTarget.style.background = 'var(--panel-2)';
                    }}
                    onMouseLeave={(e) => {
                      if (!opening) e.currentTarget.style.background = 'transparent';
                    }}
                  >
                    <span style={{ color: 'var(--text-soft)', display: 'grid' }}>
                      <CaptureIcon name={leaf.icon} />
                    </span>
                    {opening ? 'Opening...' : leaf.label}
                  </button>
                );
              })}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
