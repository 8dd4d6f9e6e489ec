// A panel that slides out stays mounted until its column's slide has ended,
// so the user sees it leave instead of an empty strip closing. Where the
// column does not slide (fullscreen, reduced motion) it goes at once.
import { useLayoutEffect, useState, type RefObject, type TransitionEvent } from 'react';

export interface SlideOut {
  mounted: boolean;
  // For the column's transition end and cancel events.
  onSlideEnd(e: TransitionEvent<HTMLElement>): void;
}

function slides(el: HTMLElement): boolean {
  return getComputedStyle(el)
    .transitionDuration.split(',')
    .some((d) => parseFloat(d) > 0);
}

export function useSlideOut(shown: boolean, column: RefObject<HTMLElement | null>): SlideOut {
  const [leaving, setLeaving] = useState(false);
  const [wasShown, setWasShown] = useState(shown);
  if (wasShown !== shown) {
    setWasShown(shown);
    setLeaving(!shown);
  }
  // Before paint, so a column that does not slide never shows its panel again.
  useLayoutEffect(() => {
    if (!leaving) return;
    const el = column.current;
    if (!el || !slides(el)) setLeaving(false);
  }, [leaving, column]);
  return {
    mounted: shown || leaving,
    onSlideEnd: (e) => {
      if (e.target === e.currentTarget && !shown) setLeaving(false);
    },
  };
}
