// The reaction picker: a small grid of emoji placed over the control that
// opened it. Choosing one picks it and closes; a press outside or Escape
// closes it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import './reactions.css';

export const reactionEmoji = [
  '👍',
  '❤️',
  '😂',
  '🎉',
  '🤔',
  '👀',
  '🔥',
  '👏',
  '🙏',
  '💪',
  '✅',
  '💯',
  '👋',
  '✨',
  '⭐',
] as const;

// The gap between the picker and its anchor, and the least it keeps from
// the window's edges.
const kGap_px = 8;
const kMargin_px = 8;

export interface Placement {
  left: number;
  top: number;
}

// Above the anchor and centred on it; below when there is no room above;
// always inside the window by the margin.
export function placePicker(
  anchor: { left: number; top: number; width: number; height: number },
  picker: { width: number; height: number },
  view: { width: number; height: number },
): Placement {
  const centred = anchor.left + anchor.width / 2 - picker.width / 2;
  const above = anchor.top - kGap_px - picker.height;
  const top = above >= kMargin_px ? above : anchor.top + anchor.height + kGap_px;
  const clamp = (v: number, size: number, room: number) =>
    Math.max(kMargin_px, Math.min(v, room - size - kMargin_px));
  return {
    left: clamp(centred, picker.width, view.width),
    top: clamp(top, picker.height, view.height),
  };
}

export function ReactionPicker({
  anchor,
  onPick,
  onClose,
}: {
  anchor: HTMLElement;
  onPick: (emoji: string) => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setAt(
      placePicker(
        anchor.getBoundingClientRect(),
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [anchor]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onClose();
      }
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (ref.current?.contains(target) || anchor.contains(target))) return;
      onClose();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
    };
  }, [anchor, onClose]);

  useEffect(() => {
    ref.current?.querySelector('button')?.focus();
  }, []);

  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-label="Pick a reaction"
      className="zuvor-reaction-picker"
      data-zuvor-part="reaction-picker"
      style={at ? { left: at.left, top: at.top } : { left: 0, top: 0, visibility: 'hidden' }}
    >
      {reactionEmoji.map((emoji) => (
        <button
          key={emoji}
          type="button"
          aria-label={`React with ${emoji}`}
          onClick={() => {
            onPick(emoji);
            onClose();
          }}
        >
          {emoji}
        </button>
      ))}
    </div>,
    document.body,
  );
}
