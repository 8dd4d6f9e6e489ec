// Hand-drawn and perspective guides: the stored lines, vanishing points,
// the horizon, the ground projection and the list of strokes that the
// overlay draws and the exports write. Pixel coordinates, y downwards.
import type { Point } from './geometry';

export const MAX_CUSTOM_GUIDES = 100;

export type Direction = 1 | 2 | 3;

export interface CustomGuide {
  id: string;
  line: [Point, Point];
  direction?: Direction;
}

const inUnit = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1;
const isPoint = (p: unknown): p is Point =>
  typeof p === 'object' && p !== null && inUnit((p as Point).x) && inUnit((p as Point).y);

// What the stored text holds that can be drawn; anything else is left out.
export function parseCustomGuides(text: string | null): CustomGuide[] {
  if (!text) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  const seen = new Set<string>();
  const out: CustomGuide[] = [];
  for (const e of v.slice(0, MAX_CUSTOM_GUIDES)) {
    if (typeof e !== 'object' || e === null || Array.isArray(e)) continue;
    const { id, line, direction } = e as Record<string, unknown>;
    if (typeof id !== 'string' || seen.has(id)) continue;
    if (!Array.isArray(line) || line.length !== 2 || !isPoint(line[0]) || !isPoint(line[1])) continue;
    seen.add(id);
    const g: CustomGuide = { id, line: [{ x: line[0].x, y: line[0].y }, { x: line[1].x, y: line[1].y }] };
    if (direction === 1 || direction === 2 || direction === 3) g.direction = direction;
    out.push(g);
  }
  return out;
}

export type Segment = [Point, Point];

// Least-squares meeting point of lines that should share a vanishing point,
// or null when they are too short, near parallel, or do not agree.
export function fitVanishingPoint(lines: readonly Segment[], w: number, h: number): Point | null {
  const d = Math.hypot(w, h);
  if (lines.length < 2 || d === 0) return null;
  let A = 0;
  let B = 0;
  let C = 0;
  let X = 0;
  let Y = 0;
  const taking: { nx: number; ny: number; off: number }[] = [];
  for (const [a, b] of lines) {
    const len = Math.hypot(b.x - a.x, b.y - a.y);
    if (len < 0.006 * d) continue;
    const nx = -(b.y - a.y) / len;
    const ny = (b.x - a.x) / len;
    const off = (nx * a.x + ny * a.y) / d;
    const wt = Math.min(1, len / (0.15 * d));
    A += wt * nx * nx;
    B += wt * nx * ny;
    C += wt * ny * ny;
    X += wt * nx * off;
    Y += wt * ny * off;
    taking.push({ nx, ny, off });
  }
  if (taking.length < 2) return null;
  const det = A * C - B * B;
  if (det < 0.00025 * (A + C) ** 2) return null;
  const px = (C * X - B * Y) / det;
  const py = (A * Y - B * X) / det;
  if (Math.hypot(px, py) > 5) return null;
  if (taking.some((t) => Math.abs(t.nx * px + t.ny * py - t.off) > 0.015)) return null;
  return { x: px * d, y: py * d };
}

// The infinite line through a and b, clipped to the image.
export function lineAcross(a: Point, b: Point, w: number, h: number): Segment | null {
  const tol = 0.01;
  const cands: Point[] = [];
  if (a.x !== b.x) {
    const at = (x: number) => ({ x, y: a.y + ((b.y - a.y) * (x - a.x)) / (b.x - a.x) });
    cands.push(at(0), at(w));
  }
  if (a.y !== b.y) {
    const at = (y: number) => ({ x: a.x + ((b.x - a.x) * (y - a.y)) / (b.y - a.y), y });
    cands.push(at(0), at(h));
  }
  const kept: Point[] = [];
  for (const c of cands) {
    if (c.x < -tol || c.x > w + tol || c.y < -tol || c.y > h + tol) continue;
    if (kept.some((k) => Math.hypot(k.x - c.x, k.y - c.y) < tol)) continue;
    kept.push(c);
  }
  return kept.length >= 2 ? [kept[0], kept[1]] : null;
}

// From the nearer end of each line on to the vanishing point, for lines
// that do not already reach it.
export function extensionSegments(lines: readonly Segment[], v: Point): Segment[] {
  const out: Segment[] = [];
  for (const [a, b] of lines) {
    const len2 = (b.x - a.x) ** 2 + (b.y - a.y) ** 2;
    if (len2 === 0) continue;
    const t = ((v.x - a.x) * (b.x - a.x) + (v.y - a.y) * (b.y - a.y)) / len2;
    if (t >= 0 && t <= 1) continue;
    out.push([t < 0 ? a : b, v]);
  }
  return out;
}

type Vec3 = [number, number, number];
const dot = (p: Vec3, q: Vec3) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const cross = (p: Vec3, q: Vec3): Vec3 => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];
const unit = (p: Vec3): Vec3 => {
  const n = Math.hypot(...p);
  return [p[0] / n, p[1] / n, p[2] / n];
};

// Points below the horizon onto the ground plane, for a camera whose two
// orthogonal vanishing directions are P and Q; null when they cannot be
// orthogonal for any focal length.
export function groundProjection(P: Point, Q: Point, w: number, h: number): ((p: Point) => Vec3 | null) | null {
  const cx = w / 2;
  const cy = h / 2;
  const f2 = -((P.x - cx) * (Q.x - cx) + (P.y - cy) * (Q.y - cy));
  if (!(f2 > 0) || !Number.isFinite(f2)) return null;
  const f = Math.sqrt(f2);
  const ray = (p: Point): Vec3 => [(p.x - cx) / f, (cy - p.y) / f, 1];
  const X = unit(ray(P));
  let N = unit(cross(X, unit(ray(Q))));
  if (!N.every(Number.isFinite) || Math.abs(N[1]) < 0.001) return null;
  if (N[1] < 0) N = [-N[0], -N[1], -N[2]];
  const Z = cross(X, N);
  return (p) => {
    const r = ray(p);
    const k = dot(N, r);
    if (!(k < -0.015)) return null;
    const q: Vec3 = [-r[0] / k, -r[1] / k, -r[2] / k];
    return [dot(X, q), 0, dot(Z, q)];
  };
}

export interface LineGroup {
  direction: Direction | null;
  lines: Segment[];
  vanishing: Point | null;
}

// Hand-drawn lines grouped by direction; when none has a direction they all
// form one group. Only groups of two or more lines are returned.
export function lineGroups(guides: readonly CustomGuide[], w: number, h: number): LineGroup[] {
  const px = (g: CustomGuide): Segment => [
    { x: g.line[0].x * w, y: g.line[0].y * h },
    { x: g.line[1].x * w, y: g.line[1].y * h },
  ];
  const directed = guides.some((g) => g.direction !== undefined);
  const groups: LineGroup[] = directed
    ? ([1, 2, 3] as Direction[]).map((d) => ({ direction: d, lines: guides.filter((g) => g.direction === d).map(px), vanishing: null }))
    : [{ direction: null, lines: guides.map(px), vanishing: null }];
  return groups
    .filter((g) => g.lines.length >= 2)
    .map((g) => ({ ...g, vanishing: fitVanishingPoint(g.lines, w, h) }));
}

export interface PerspectiveSet {
  lines: [Segment, Segment];
  vanishing: Point;
}

export const MARK_TOO_CLOSE = '两个端点太近，请拉开距离。';
export const MARK_PARALLEL = '两条线近乎平行，请重新标记一组有交点的边。';

// Perspective marking: the sets still to mark, the clicked end points of the
// current set, and the message the last click left.
export interface Marking {
  remaining: number;
  points: Point[];
  message: string;
}

// One click of the marking at p (image pixels): a second end closer than
// 0.4 % of the longer side to the first is refused; the fourth point closes
// the set with its vanishing point, or starts the set again when the two
// lines have none.
export function markPoint(m: Marking, p: Point, w: number, h: number): { marking: Marking; set?: PerspectiveSet } {
  const points = [...m.points];
  if (points.length % 2 === 1) {
    const a = points[points.length - 1];
    if (Math.hypot(p.x - a.x, p.y - a.y) < 0.004 * Math.max(w, h)) return { marking: { ...m, message: MARK_TOO_CLOSE } };
  }
  points.push(p);
  if (points.length < 4) return { marking: { ...m, points, message: '' } };
  const lines: [Segment, Segment] = [
    [points[0], points[1]],
    [points[2], points[3]],
  ];
  const vanishing = fitVanishingPoint(lines, w, h);
  if (!vanishing) return { marking: { ...m, points: [], message: MARK_PARALLEL } };
  return { marking: { remaining: m.remaining - 1, points: [], message: '' }, set: { lines, vanishing } };
}

// The two points that fix the horizon and the ground: the vanishing points of
// hand-drawn directions 1 and 2 when both exist, else the marked sets'.
export function horizonPoints(groups: readonly LineGroup[], sets: readonly PerspectiveSet[]): Point[] {
  const one = groups.find((g) => g.direction === 1)?.vanishing;
  const two = groups.find((g) => g.direction === 2)?.vanishing;
  if (one && two) return [one, two];
  return sets.map((s) => s.vanishing);
}

export type GuideGroup = 'composition' | 'perspective' | 'custom';

export interface GuideStroke {
  group: GuideGroup;
  points: Point[];
  dashed: boolean;
  subtle: boolean;
}

export interface GuideInputs {
  width: number;
  height: number;
  composition: Point[][];
  spiralDivisions: Point[][];
  sets: readonly PerspectiveSet[];
  horizon: Segment | null;
  extensions: readonly Segment[];
  custom: readonly CustomGuide[];
}

export function guideList(g: GuideInputs): GuideStroke[] {
  const stroke = (group: GuideGroup, points: Point[], dashed = false, subtle = false): GuideStroke => ({ group, points, dashed, subtle });
  const out: GuideStroke[] = [];
  for (const p of g.composition) out.push(stroke('composition', p));
  for (const p of g.spiralDivisions) out.push(stroke('composition', p, false, true));
  for (const set of g.sets)
    for (const [a, b] of set.lines) {
      const across = lineAcross(a, b, g.width, g.height);
      if (across) out.push(stroke('perspective', across));
    }
  if (g.horizon) out.push(stroke('perspective', g.horizon, true));
  for (const e of g.extensions) out.push(stroke('perspective', e, true));
  for (const c of g.custom)
    out.push(
      stroke(
        'custom',
        c.line.map((p) => ({ x: p.x * g.width, y: p.y * g.height })),
      ),
    );
  return out;
}

export const UNDO_DEPTH = 30;

// The undo stack after a change away from `current`: the 30 latest lists.
export const pushUndo = (stack: readonly CustomGuide[][], current: CustomGuide[]) => [...stack, current].slice(-UNDO_DEPTH);

export interface GuideDrag {
  id: string;
  moved: boolean;
  line: [Point, Point];
  direction?: Direction;
  isNew: boolean;
}

// The list after a drag ends, or null when it changes nothing: a click
// without movement, or a line shorter than 0.002 of the image.
export function finishDrag(guides: readonly CustomGuide[], drag: GuideDrag): CustomGuide[] | null {
  const [a, b] = drag.line;
  if (!drag.moved || Math.hypot(b.x - a.x, b.y - a.y) < 0.002) return null;
  const g: CustomGuide = { id: drag.id, line: drag.line, ...(drag.direction ? { direction: drag.direction } : {}) };
  return drag.isNew ? [...guides, g] : guides.map((x) => (x.id === drag.id ? g : x));
}
