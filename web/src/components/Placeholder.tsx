// Stands in for a page whose work comes later; `page` names it for tests
// and diagnostics.
export function Placeholder({ page, title }: { page: string; title: string }) {
  return (
    <div data-zuvor-page={page} style={{ padding: 16, color: 'var(--text-soft)' }}>
      {title}
    </div>
  );
}
