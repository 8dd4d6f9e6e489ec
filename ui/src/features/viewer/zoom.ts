// Fit, limits, pan bounds, key steps and the log-scale zoom spring of the
// viewer: plain maths, so that the animator and the tests share it.

export interface Point {
  x: number;
  y: number;
}

export interface Pose {
  scale: number;
  offset: Point;
}

export interface Size {
  width: number;
  height: number;
}

export const MAX_SCALE = 8;
export const MIN_SCALE = 0.05;
export const KEY_STEPS = [5, 10, 25, 50, 100, 200, 400, 800] as const;
export const MENU_STEPS = [5, 10, 25, 50, 100, 125, 150, 200, 300, 400, 800] as const;
export const PAN_KEEP = 64;
export const SPRING_DAMPING_MS = 35;
export const SPRING_MAX_MS = 340;
export const SPRING_FRAME_CAP_MS = 34;

export const CENTRE: Point = { x: 0, y: 0 };

export function rotatedSize(size: Size, rotation: number): Size {
  return rotation === 90 || rotation === 270 ? { width: size.height, height: size.width } : size;
}

// Fit never enlarges; unknown sizes fit at 1.
export function fitScale(stage: Size | null, image: Size | null): number {
  if (!stage || !image || stage.width <= 0 || stage.height <= 0 || image.width <= 0 || image.height <= 0) return 1;
  return Math.max(0.01, Math.min(stage.width / image.width, stage.height / image.height, 1));
}

export function clampScale(scale: number, fit: number): number {
  const low = Math.min(MIN_SCALE, fit);
  return Math.min(MAX_SCALE, Math.max(low, scale));
}

// At least min(64 px, the image's shown extent, the stage extent) of the
// image stays inside the stage on each axis.
export function clampOffset(offset: Point, scale: number, stage: Size | null, image: Size | null): Point {
  if (!stage || !image) return offset;
  const axis = (v: number, imageExtent: number, stageExtent: number) => {
    const shown = imageExtent * scale;
    const limit = Math.max(0, (shown + stageExtent) / 2 - Math.min(PAN_KEEP, shown, stageExtent));
    return Math.min(limit, Math.max(-limit, v));
  };
  return { x: axis(offset.x, image.width, stage.width), y: axis(offset.y, image.height, stage.height) };
}

// The next key step strictly beyond the current (or running target) scale.
export function stepPercent(currentScale: number, direction: 1 | -1): number {
  const u = currentScale * 100;
  if (direction > 0) return KEY_STEPS.find((p) => p > u + 0.5) ?? KEY_STEPS[KEY_STEPS.length - 1];
  const below = KEY_STEPS.filter((p) => p < u - 0.5);
  return below.length > 0 ? below[below.length - 1] : KEY_STEPS[0];
}

// The offset that keeps the stage point `anchor` over the same image point
// while the scale goes from `origin.scale` to `scale`.
export function offsetAbout(anchor: Point, origin: Pose, scale: number): Point {
  const k = scale / origin.scale;
  return { x: anchor.x - (anchor.x - origin.offset.x) * k, y: anchor.y - (anchor.y - origin.offset.y) * k };
}

export interface SpringState {
  target: number;
  velocity: number;
  damping: number;
}

export interface SpringStep {
  // Factor applied to the visible scale.
  factor: number;
  velocity: number;
  // Decay of an unanchored offset toward the centre.
  decay: number;
  remaining: number;
}

// One frame of a critically damped spring on ln(scale): never past the
// target, never backwards.
export function springStep(visible: number, spring: SpringState, dtMs: number): SpringStep {
  const dt = Math.min(SPRING_FRAME_CAP_MS, Math.max(0, dtMs));
  const n = Math.log(spring.target / visible);
  const w = 1 / spring.damping;
  const g = Math.exp(-w * dt);
  const e = spring.velocity - w * n;
  const r = (n - e * dt) * g;
  const sign = Math.sign(n);
  const step = sign * Math.min(Math.abs(n), Math.max(0, (n - r) * sign));
  return { factor: Math.exp(step), velocity: (spring.velocity - w * e * dt) * g, decay: g, remaining: n - step };
}

// Log step of one wheel event; line and page deltas are turned into pixels.
export function wheelPixels(delta: number, mode: number): number {
  return mode === 1 ? delta * 16 : mode === 2 ? delta * 100 : delta;
}

export function wheelLogStep(dyPixels: number): number {
  return Math.min(1, Math.max(-1, -dyPixels * 0.00165));
}

// Right-button vertical drag: dragging up enlarges.
export function rightDragScale(startScale: number, dy: number): number {
  const k = startScale < 1 ? 100 : 150;
  return startScale * Math.exp(-dy / k);
}

export interface NavigatorRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The viewport rectangle of the image navigator, as fractions of the box.
export function navigatorRect(pose: Pose, stage: Size, image: Size): NavigatorRect {
  const w = image.width * pose.scale;
  const h = image.height * pose.scale;
  const width = Math.min(1, stage.width / w);
  const height = Math.min(1, stage.height / h);
  const clamp = (v: number, hi: number) => Math.min(hi, Math.max(0, v));
  return {
    width,
    height,
    left: clamp(0.5 - pose.offset.x / w - width / 2, 1 - width),
    top: clamp(0.5 - pose.offset.y / h - height / 2, 1 - height),
  };
}

export function navigatorHeight(image: Size): number {
  if (image.width <= 0) return 120;
  return Math.min(210, Math.max(72, (168 * image.height) / image.width));
}

// Percent shown in the zoom label and used to mark the menu entry.
export const percentOf = (scale: number) => Math.round(scale * 100);
