// A library that is loaded on first use: every caller, concurrent or later,
// shares one load; a failed load is forgotten, so the next call tries again.
export function onDemand<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    loading ??= load().catch((error: unknown) => {
      loading = null;
      throw error;
    });
    return loading;
  };
}
