import { useEffect, type RefObject } from 'react';
import { useLatest, useStableCallback } from './useLatest';

// Calls `onOutside` for a press outside every element in `inside`, while
// `active`. The capture phase sees the press before anything inside the page
// can stop it.
export function useOutsideClick(
  inside: readonly RefObject<Element | null>[],
  onOutside: (e: PointerEvent) => void,
  active = true,
): void {
  const call = useStableCallback(onOutside);
  const refs = useLatest(inside);
  useEffect(() => {
    if (!active) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && refs.current.some((r) => r.current?.contains(t))) return;
      call(e);
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [active, call, refs]);
}
