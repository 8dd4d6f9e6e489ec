// The guide shapes, in fractions of a target rectangle (y downwards). The
// analysis scores them and the overlay draws them, so both share this file.

export interface Point {
  x: number;
  y: number;
}

export type LineMode = 'halves' | 'thirds' | 'golden';
export type ShapeMode = 'diagonal' | 'triangle' | 'elbow' | 'curve';
export type CandidateMode = LineMode | ShapeMode | 'spiral';

export interface SpiralPlacement {
  x: number;
  y: number;
  fill: number;
}

export const PHI = (1 + Math.sqrt(5)) / 2;
export const GOLDEN_G = (3 - Math.sqrt(5)) / 2;
export const DEFAULT_PLACEMENT: SpiralPlacement = { x: 0.5, y: 0.5, fill: 0.9 };

export const STOPS: Record<LineMode, readonly number[]> = {
  halves: [0.5],
  thirds: [1 / 3, 2 / 3],
  golden: [GOLDEN_G, 1 - GOLDEN_G],
};

const pt = (x: number, y: number): Point => ({ x, y });

function bezier(p0: Point, p1: Point, p2: Point, p3: Point, steps: number): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= steps; k++) {
    const t = k / steps;
    const u = 1 - t;
    out.push(
      pt(
        u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
        u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y,
      ),
    );
  }
  return out;
}

const curve = [
  ...bezier(pt(0.76, 0.17), pt(0.4, 0.04), pt(0.12, 0.31), pt(0.47, 0.48), 32),
  ...bezier(pt(0.47, 0.48), pt(0.82, 0.65), pt(0.72, 0.94), pt(0.24, 0.82), 32).slice(1),
];

export const SHAPES: Record<ShapeMode, readonly Point[]> = {
  diagonal: [pt(0, 1), pt(1, 0)],
  triangle: [pt(0.5, 0.15), pt(0.14, 0.83), pt(0.86, 0.83), pt(0.5, 0.15)],
  elbow: [pt(0.22, 0.13), pt(0.22, 0.78), pt(0.88, 0.78)],
  curve,
};

export interface Spiral {
  curve: Point[];
  divisions: Point[][];
}

// The golden spiral in a φ × 1 rectangle: eight quarter turns, each cutting
// a square off the remaining rectangle.
export const GOLDEN_SPIRAL: Spiral = (() => {
  let left = 0;
  let right = PHI;
  let top = 0;
  let bottom = 1;
  const divisions: Point[][] = [[pt(0, 0), pt(PHI, 0), pt(PHI, 1), pt(0, 1), pt(0, 0)]];
  const points: Point[] = [];
  for (let t = 0; t < 8; t++) {
    const m = Math.min(right - left, bottom - top);
    let c: Point;
    switch (t % 4) {
      case 0:
        left += m;
        c = pt(left, top);
        divisions.push([c, pt(left, bottom)]);
        break;
      case 1:
        bottom -= m;
        c = pt(left, bottom);
        divisions.push([c, pt(right, bottom)]);
        break;
      case 2:
        right -= m;
        c = pt(right, bottom);
        divisions.push([c, pt(right, top)]);
        break;
      default:
        top += m;
        c = pt(right, top);
        divisions.push([c, pt(left, top)]);
    }
    for (let k = t === 0 ? 0 : 1; k <= 12; k++) {
      const a = Math.PI - ((t + k / 12) * Math.PI) / 2;
      points.push(pt(c.x + m * Math.cos(a), c.y + m * Math.sin(a)));
    }
  }
  return { curve: points, divisions };
})();

// The spiral placed in a W × H target; a portrait target turns it a quarter
// turn clockwise so its long side follows the image's.
export function placeSpiral(w: number, h: number, p: SpiralPlacement = DEFAULT_PLACEMENT): Spiral {
  const portrait = h > w;
  const s = (portrait ? Math.min(w, h / PHI) : Math.min(w / PHI, h)) * p.fill;
  const ox = portrait ? p.x * (w - s) : p.x * (w - s * PHI);
  const oy = portrait ? p.y * (h - s * PHI) : p.y * (h - s);
  const map = (q: Point) => (portrait ? pt(ox + (1 - q.y) * s, oy + q.x * s) : pt(ox + q.x * s, oy + q.y * s));
  return { curve: GOLDEN_SPIRAL.curve.map(map), divisions: GOLDEN_SPIRAL.divisions.map((d) => d.map(map)) };
}

export const scalePoints = (points: readonly Point[], w: number, h: number) => points.map((q) => pt(q.x * w, q.y * h));

export function flipPoints(points: readonly Point[], w: number, h: number, flipX?: boolean, flipY?: boolean): Point[] {
  return points.map((q) => pt(flipX ? w - q.x : q.x, flipY ? h - q.y : q.y));
}

// A family of dividing stops as lines across a W × H rectangle: per stop,
// the vertical line and then the horizontal one.
export function dividingLines(mode: LineMode, w: number, h: number): Point[][] {
  return STOPS[mode].flatMap((s) => [
    [pt(s * w, 0), pt(s * w, h)],
    [pt(0, s * h), pt(w, s * h)],
  ]);
}
