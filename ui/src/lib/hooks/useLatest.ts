import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';

// A ref that holds the value of the last committed render, for handlers and
// effects that must not restart when the value changes. It is written after
// the commit, never during render.
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

// A function of stable identity that always runs the latest `fn`. Only for
// calls made from events and effects, not during render.
export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useLatest(fn);
  return useCallback((...args: A) => latest.current(...args), [latest]);
}
