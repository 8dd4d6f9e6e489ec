// Geometry of the box selection: the rectangle in canvas coordinates, the
// automatic scroll near the scroll area's edges and the boxed entries.
import type { LayoutEntry, LayoutItem } from './layout';

export const MARQUEE_THRESHOLD = 4;
export const EDGE_ZONE = 42;
export const EDGE_SPEED = 26;

export interface MarqueeDrag {
  id: number;
  startX: number;
  startY: number;
  anchorX: number;
  anchorY: number;
  pointerX: number;
  pointerY: number;
  additive: boolean;
  moved: boolean;
}

export interface MarqueeRect {
  left: number;
  right: number;
  top: number;
  bottom: number;
  additive: boolean;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function movedFarEnough(drag: Pick<MarqueeDrag, 'startX' | 'startY'>, x: number, y: number): boolean {
  return Math.hypot(x - drag.startX, y - drag.startY) >= MARQUEE_THRESHOLD;
}

/**
 * The rectangle between the anchor and the pointer. The pointer is clamped into
 * the scroll area's client box (`area`) and turned into canvas coordinates with
 * the canvas's current client position (`canvasLeft`, `canvasTop`).
 */
export function marqueeRect(
  drag: Pick<MarqueeDrag, 'anchorX' | 'anchorY' | 'additive'>,
  pointerX: number,
  pointerY: number,
  area: Box,
  canvasLeft: number,
  canvasTop: number,
): MarqueeRect {
  const px = Math.min(Math.max(pointerX, area.left), area.left + area.width) - canvasLeft;
  const py = Math.min(Math.max(pointerY, area.top), area.top + area.height) - canvasTop;
  return {
    left: Math.min(px, drag.anchorX),
    right: Math.max(px, drag.anchorX),
    top: Math.min(py, drag.anchorY),
    bottom: Math.max(py, drag.anchorY),
    additive: drag.additive,
  };
}

/** Pixels to scroll this frame for a pointer at `y` in an area from `top` of `height`. */
export function edgeScrollStep(y: number, top: number, height: number): number {
  const up = Math.max(0, 1 - (y - top) / EDGE_ZONE);
  const down = Math.max(0, 1 - (top + height - y) / EDGE_ZONE);
  const step = Math.round(EDGE_SPEED * (Math.min(1, down) - Math.min(1, up)));
  return step === 0 ? 0 : step; // no negative zero
}

export function intersects(e: LayoutEntry<LayoutItem>, r: MarqueeRect): boolean {
  return e.x < r.right && e.x + e.width > r.left && e.y < r.bottom && e.y + e.height > r.top;
}

/** Every entry the rectangle strictly overlaps, in display order. */
export function boxedEntries<T extends LayoutItem>(entries: readonly LayoutEntry<T>[], r: MarqueeRect): T[] {
  const out: T[] = [];
  for (const e of entries) if (intersects(e, r)) out.push(e.item);
  return out;
}
