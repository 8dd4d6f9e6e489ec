// Geometry of the box selection: the rectangle in canvas coordinates, the
// automatic scroll near the scroll area's edges and the boxed entries.
import type { GridLayout, LayoutEntry, LayoutItem } from './layout';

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

type Rect = Pick<LayoutEntry, 'x' | 'y' | 'width' | 'height'>;

export function intersects(e: Rect, r: MarqueeRect): boolean {
  return e.x < r.right && e.x + e.width > r.left && e.y < r.bottom && e.y + e.height > r.top;
}

/** Every item the rectangle strictly overlaps, in display order. */
export function boxedItems<T extends LayoutItem>(layout: GridLayout<T>, r: MarqueeRect): T[] {
  const { x, y, w, h } = layout;
  const out: T[] = [];
  for (let i = 0; i < layout.items.length; i++) {
    if (x[i] < r.right && x[i] + w[i] > r.left && y[i] < r.bottom && y[i] + h[i] > r.top) out.push(layout.items[i]);
  }
  return out;
}
