// Text fields are kept away from spell checkers, autofill and writing-aid
// extensions that rewrite what the user types or inject their own overlays.
export const hardeningAttributes: ReadonlyArray<readonly [string, string]> = [
  ['autocomplete', 'off'],
  ['autocorrect', 'off'],
  ['autocapitalize', 'off'],
  ['spellcheck', 'false'],
  ['data-gramm', 'false'],
  ['data-gramm_editor', 'false'],
  ['data-enable-grammarly', 'false'],
  ['data-lt-active', 'false'],
  ['data-lpignore', 'true'],
  ['data-1p-ignore', 'true'],
];

// A field that declares an attribute itself keeps its own value.
export function hardenField(field: Element): void {
  for (const [name, value] of hardeningAttributes) {
    if (!field.hasAttribute(name)) field.setAttribute(name, value);
  }
}

function hardenWithin(node: Node): void {
  if (!(node instanceof Element)) return;
  if (node.matches('input, textarea')) hardenField(node);
  node.querySelectorAll('input, textarea').forEach(hardenField);
}

// Hardens every field there now and every one added later; the returned
// function stops watching.
export function startInputHardening(doc: Document = document): () => void {
  hardenWithin(doc.body);
  const observer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(hardenWithin);
  });
  observer.observe(doc.body, { childList: true, subtree: true });
  return () => observer.disconnect();
}
