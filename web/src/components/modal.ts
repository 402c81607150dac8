// What a dialog does to the page while it is shown: the document element
// carries the open-modal marker (`data-modal-open-count`, `data-modal-open`),
// the body does not scroll, and Escape goes to the layer on top.
//
// Escape order: every shown dialog, menu or popover that closes on Escape is
// a layer; the last one shown gets the key, and nothing below it hears it
// (neither the layers under it nor the page's own keyboard handlers), so one
// press closes one thing. A layer without an Escape action (a dialog that is
// busy) still keeps the key from what lies below.
import { useEffect, useRef, type RefObject } from 'react';

interface Layer {
  escape: () => (() => void) | undefined;
}

const layers: Layer[] = [];
let listening = false;

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  // The window sees the key first (capture), before any handler of the page.
  event.stopPropagation();
  event.preventDefault();
  top.escape()?.();
}

function addLayer(layer: Layer): () => void {
  layers.push(layer);
  if (!listening) {
    window.addEventListener('keydown', onKeyDown, true);
    listening = true;
  }
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
    if (layers.length === 0 && listening) {
      window.removeEventListener('keydown', onKeyDown, true);
      listening = false;
    }
  };
}

// Makes the caller an Escape layer while `active`. `onEscape` may change
// between renders; `undefined` swallows the key without acting.
export function useEscapeLayer(active: boolean, onEscape: (() => void) | undefined): void {
  const action = useRef(onEscape);
  useEffect(() => {
    action.current = onEscape;
  });
  useEffect(() => {
    if (!active) return;
    return addLayer({ escape: () => action.current });
  }, [active]);
}

// The open-modal marker and the body's scroll lock, counted so that
// dialogs over dialogs nest: the body scrolls again when the last one goes.
let savedOverflow: string | null = null;

export function openModalCount(): number {
  return Number(document.documentElement.dataset.modalOpenCount ?? 0) || 0;
}

export function holdModal(): () => void {
  const root = document.documentElement;
  const count = openModalCount();
  if (count === 0) savedOverflow = document.body.style.overflow;
  root.dataset.modalOpenCount = String(count + 1);
  root.dataset.modalOpen = '';
  document.body.style.overflow = 'hidden';
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = openModalCount() - 1;
    if (left > 0) {
      root.dataset.modalOpenCount = String(left);
      return;
    }
    delete root.dataset.modalOpenCount;
    delete root.dataset.modalOpen;
    document.body.style.overflow = savedOverflow ?? '';
    savedOverflow = null;
  };
}

// A modal dialog's whole share: the marker and scroll lock, and the top
// Escape layer, while `open`.
export function useModal(open: boolean, onEscape: (() => void) | undefined): void {
  useEffect(() => (open ? holdModal() : undefined), [open]);
  useEscapeLayer(open, onEscape);
}

// Keeps Tab and Shift+Tab inside `box`, gives focus to its first control (or
// `initial`) when it opens, and hands focus back to what held it on close.
export function useFocusTrap(
  box: RefObject<HTMLElement | null>,
  open: boolean,
  initial?: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const focusables = () =>
      [
        ...(box.current?.querySelectorAll<HTMLElement>(
          'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])',
        ) ?? []),
      ].filter((el) => !el.hasAttribute('disabled') && el.tabIndex >= 0);
    (initial?.current ?? focusables()[0] ?? box.current)?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || !box.current) return;
      const all = focusables();
      const first = all[0];
      const last = all[all.length - 1];
      if (!first || !last) return;
      const inside = box.current.contains(document.activeElement);
      if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [box, open, initial]);
}
