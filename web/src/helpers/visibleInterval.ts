// A repeating check that runs only while the page is visible. A hidden
// window's page keeps its timers, and each one wakes the web process (which
// every window's page shares) for nothing: the timer is stopped when the
// page is hidden and started again when it is shown. Returns the stop.
export function whileVisible(
  interval_ms: number,
  tick: () => void,
  doc: Document = document,
): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    if (doc.visibilityState === 'visible') {
      timer ??= setInterval(tick, interval_ms);
    } else if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  doc.addEventListener('visibilitychange', follow);
  follow();
  return () => {
    doc.removeEventListener('visibilitychange', follow);
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
}
