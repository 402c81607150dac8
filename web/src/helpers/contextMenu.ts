// The browser's own context menu (reload, inspect, save page) makes no sense
// in a desktop window; it stays where it edits text, and wherever a page
// asks for it.
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, [data-allow-native-context-menu="true"]')) return true;
  const editable = target.closest('[contenteditable]');
  return editable instanceof HTMLElement && editable.isContentEditable;
}

export function suppressNativeContextMenu(win: Window = window): () => void {
  const onContextMenu = (event: MouseEvent) => {
    if (event.defaultPrevented || allowsNativeContextMenu(event.target)) return;
    event.preventDefault();
  };
  win.addEventListener('contextmenu', onContextMenu);
  return () => win.removeEventListener('contextmenu', onContextMenu);
}
