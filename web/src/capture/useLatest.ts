import { useLayoutEffect, useRef } from 'react';

// A ref that always holds the value of the last render, for listeners that
// are registered once and must see current props and state.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
