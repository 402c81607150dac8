// While a call runs, every further caller gets that call's promise.
export function singleFlight<A extends unknown[], T>(
  fn: (...args: A) => Promise<T>,
): (...args: A) => Promise<T> {
  let running: Promise<T> | null = null;
  return (...args: A) => {
    running ??= fn(...args).finally(() => {
      running = null;
    });
    return running;
  };
}
