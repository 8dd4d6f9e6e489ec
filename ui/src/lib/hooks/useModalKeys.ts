import { useLayoutEffect } from 'react';
import { useStableCallback } from './useLatest';

// While `active`, a modal question takes every key the window hears: the
// keys behind it never see one, and Escape calls `onEscape`. The listener is
// attached in the commit that shows the question, not after the paint: a
// key that comes the moment the question appears (Escape closes a viewer
// window) must already stop here.
export function useModalKeys(active: boolean, onEscape: () => void): void {
  const escape = useStableCallback(onEscape);
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      e.stopPropagation();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        escape();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, escape]);
}
