// Names the compositional structure that best explains an image's strongest
// edges. Works on a coarse grid (≤160 cells a side) of nearest samples, so it
// is quick enough to run per shown image; the worker and the page share it.
import {
  SHAPES,
  STOPS,
  flipPoints,
  placeSpiral,
  scalePoints,
  type CandidateMode,
  type LineMode,
  type Point,
  type ShapeMode,
  type SpiralPlacement,
} from './geometry';

export interface PixelRecord {
  width: number;
  height: number;
  data: ArrayLike<number>;
}

export interface CompositionCandidate {
  mode: CandidateMode;
  score: number;
  reason: string;
  flipX?: boolean;
  flipY?: boolean;
  placement?: SpiralPlacement;
}

export type ResultMode = CandidateMode | 'frame' | 'uncertain';

export interface CompositionOption {
  mode: CandidateMode;
  reason: string;
  flipX?: boolean;
  flipY?: boolean;
  placement?: SpiralPlacement;
}

export interface CompositionResult {
  mode: ResultMode;
  reason: string;
  flipX?: boolean;
  flipY?: boolean;
  placement?: SpiralPlacement;
  framing: Point[][];
  spiral?: CompositionCandidate;
  options: CompositionOption[];
}

export const FINDINGS: Record<CandidateMode | 'frame', string> = {
  halves: '主要分界靠近画面中轴',
  thirds: '主要分界靠近三分位置',
  golden: '主要结构靠近黄金分割位置',
  diagonal: '画面里有一条贯穿较长的斜向边缘',
  triangle: '三条主要边缘接近三角轮廓',
  elbow: '两段不同方向的边缘在转角附近汇聚',
  curve: '画面中有一段连续转向的弧线',
  spiral: '连续边缘由外围向同一区域收拢',
  frame: '靠近画面外缘的前景轮廓围合出较亮的内部空间',
};

export const HINTS: Record<CandidateMode, string> = {
  halves: '可用中轴对照画面平衡',
  thirds: '可用三分点对照主要元素的位置',
  golden: '可用黄金分割位置对照画面比例',
  diagonal: '可对照斜向视觉动势',
  triangle: '可对照主体轮廓的稳定性',
  elbow: '可对照画面中的轴向转折',
  curve: '可对照由多次转折形成的视线流向',
  spiral: '可对照画面由外围向中心的关系',
};

export const NO_EDGES = '未发现足够连续的构图边缘';
export const TOO_CLOSE = '多种结构的匹配接近，可选择下方参考线对照';

const MODES: readonly CandidateMode[] = ['halves', 'thirds', 'golden', 'diagonal', 'triangle', 'elbow', 'curve', 'spiral'];
const LINE_MODES: readonly LineMode[] = ['halves', 'thirds', 'golden'];
const SHAPE_MODES: readonly ShapeMode[] = ['diagonal', 'triangle', 'elbow', 'curve'];
const FLIPS: readonly [boolean, boolean][] = [
  [false, false],
  [true, false],
  [false, true],
  [true, true],
];
const DECISIVE = 0.035;
const MIN_GRID = 24;

export const nearest = (v: number) => Math.floor(v + 0.5);

// The sampled cells, channel by channel.
export interface Grid {
  cols: number;
  rows: number;
  r: Float32Array;
  g: Float32Array;
  b: Float32Array;
  a: Float32Array;
}

export function sampleGrid(px: PixelRecord): Grid {
  const factor = Math.min(1, 160 / Math.max(px.width, px.height));
  const cols = Math.max(2, nearest(px.width * factor));
  const rows = Math.max(2, nearest(px.height * factor));
  const n = cols * rows;
  const grid: Grid = { cols, rows, r: new Float32Array(n), g: new Float32Array(n), b: new Float32Array(n), a: new Float32Array(n) };
  for (let j = 0; j < rows; j++) {
    const sy = Math.floor(((j + 0.5) * px.height) / rows);
    for (let i = 0; i < cols; i++) {
      const sx = Math.floor(((i + 0.5) * px.width) / cols);
      const o = (sy * px.width + sx) * 4;
      const c = j * cols + i;
      grid.r[c] = px.data[o];
      grid.g[c] = px.data[o + 1];
      grid.b[c] = px.data[o + 2];
      grid.a[c] = px.data[o + 3];
    }
  }
  return grid;
}

export function luminanceGrid(g: Grid): Float32Array {
  const out = new Float32Array(g.cols * g.rows);
  for (let c = 0; c < out.length; c++) {
    const a = g.a[c] / 255;
    out[c] = ((0.2126 * g.r[c] + 0.7152 * g.g[c] + 0.0722 * g.b[c]) / 255) * a + 0.5 * (1 - a);
  }
  return out;
}

function step(g: Grid, p: number, q: number): number {
  const dr = g.r[p] - g.r[q];
  const dg = g.g[p] - g.g[q];
  const db = g.b[p] - g.b[q];
  const w = Math.min(g.a[p], g.a[q]) / 255;
  return (w * (Math.abs(0.2126 * dr + 0.7152 * dg + 0.0722 * db) + 0.1 * (Math.abs(dr - dg) + Math.abs(db - dg)))) / 255;
}

export function edgeProfiles(g: Grid): { columns: Float64Array; rows: Float64Array } {
  const columns = new Float64Array(g.cols);
  const rows = new Float64Array(g.rows);
  for (let j = 0; j < g.rows; j++)
    for (let i = 0; i < g.cols; i++) {
      const c = j * g.cols + i;
      if (i > 0) columns[i] += step(g, c, c - 1);
      if (j > 0) rows[j] += step(g, c, c - g.cols);
    }
  return { columns, rows };
}

// Scores of the three dividing families against one edge profile.
export function profileScores(profile: ArrayLike<number>, count: number): Record<LineMode, number> {
  const n = profile.length;
  const out: Record<LineMode, number> = { halves: 0, thirds: 0, golden: 0 };
  if (n < MIN_GRID) return out;
  const margin = Math.ceil(0.12 * n);
  let sum = 0;
  for (let k = margin; k <= n - margin - 1; k++) sum += profile[k] / count;
  const baseline = 1.25 * (sum / (n - 2 * margin)) + 0.012;
  const response = (s: number) => {
    let best = 0;
    const lo = Math.max(margin, Math.ceil((s - 0.04) * n));
    const hi = Math.min(n - margin - 1, Math.floor((s + 0.04) * n));
    for (let k = lo; k <= hi; k++) {
      const v = (profile[k] / count - baseline) * Math.exp(-0.5 * ((k / n - s) / 0.014) ** 2);
      if (v > best) best = v;
    }
    return best;
  };
  for (const mode of LINE_MODES) {
    const rs = STOPS[mode].map(response);
    const top = Math.max(...rs);
    out[mode] = top + 0.2 * (rs.reduce((a, b) => a + b, 0) - top);
  }
  return out;
}

export interface GradientGrid {
  cols: number;
  rows: number;
  gx: Float32Array;
  gy: Float32Array;
  average: number;
}

function difference(g: Grid, p: number, q: number): number {
  const d = [g.r[q] - g.r[p], g.g[q] - g.g[p], g.b[q] - g.b[p]];
  const lum = 0.2126 * d[0] + 0.7152 * d[1] + 0.0722 * d[2];
  let c = d[0];
  if (Math.abs(d[1]) > Math.abs(c)) c = d[1];
  if (Math.abs(d[2]) > Math.abs(c)) c = d[2];
  const v = Math.abs(lum) >= 0.19 * Math.abs(c) ? lum : 0.3 * c;
  return ((Math.min(g.a[p], g.a[q]) / 255) * v) / 255;
}

export function gradientGrid(g: Grid): GradientGrid {
  const { cols, rows } = g;
  const gx = new Float32Array(cols * rows);
  const gy = new Float32Array(cols * rows);
  let sum = 0;
  let count = 0;
  for (let j = 1; j < rows - 1; j++)
    for (let i = 1; i < cols - 1; i++) {
      const c = j * cols + i;
      gx[c] = difference(g, c - 1, c + 1);
      gy[c] = difference(g, c - cols, c + cols);
      sum += Math.hypot(gx[c], gy[c]);
      count++;
    }
  return { cols, rows, gx, gy, average: count > 0 ? sum / count : 0 };
}

// How much of a polyline (grid coordinates) runs along matching edges; each
// third of the path must carry its share, so one strong stretch is not enough.
export function shapeScore(points: readonly Point[], grad: GradientGrid, minRatio: number): number {
  const { cols, rows, gx, gy } = grad;
  let total = 0;
  for (let k = 1; k < points.length; k++) total += Math.hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  if (total === 0) return 0;
  const threshold = Math.max(0.06, 1.65 * grad.average);
  const reach = Math.max(2, nearest(0.026 * Math.min(cols, rows)));
  const sampled = [0, 0, 0];
  const matched = [0, 0, 0];
  let walked = 0;
  for (let k = 1; k < points.length; k++) {
    const p0 = points[k - 1];
    const p1 = points[k];
    const h = Math.hypot(p1.x - p0.x, p1.y - p0.y);
    if (h < 0.01) continue;
    const nx = (p0.y - p1.y) / h;
    const ny = (p1.x - p0.x) / h;
    const count = Math.max(1, Math.ceil(h / 2.4));
    const len = h / count;
    for (let s = 0; s < count; s++) {
      const f = (s + 0.5) / count;
      const x = p0.x + f * (p1.x - p0.x);
      const y = p0.y + f * (p1.y - p0.y);
      if (x <= 2 || y <= 2 || x >= cols - 3 || y >= rows - 3) continue;
      const z = Math.min(2, Math.floor((3 * (walked + f * h)) / total));
      sampled[z] += len;
      let response = 0;
      for (let o = -reach; o <= reach; o++) {
        const cx = nearest(x + nx * o);
        const cy = nearest(y + ny * o);
        if (cx <= 0 || cy <= 0 || cx >= cols - 1 || cy >= rows - 1) continue;
        const c = cy * cols + cx;
        const r = Math.abs(nx * gx[c] + ny * gy[c]);
        if (r * r >= 0.82 * 0.82 * (gx[c] * gx[c] + gy[c] * gy[c]) && r > response) response = r;
      }
      if (response > threshold) matched[z] += len * Math.min(1, (response - threshold) / 0.32);
    }
    walked += h;
  }
  const ratios = matched.map((m, z) => m / Math.max(1, sampled[z]));
  const least = Math.min(...ratios);
  if (least < minRatio) return 0;
  return 0.48 * least + (0.23 * (ratios[0] + ratios[1] + ratios[2])) / 3;
}

const minRatioOf = (mode: CandidateMode) => (mode === 'diagonal' ? 0.24 : 0.28);

function bestFlip(score: (fx: boolean, fy: boolean) => number): { score: number; flipX?: boolean; flipY?: boolean } {
  let best: { score: number; flipX?: boolean; flipY?: boolean } = { score: 0 };
  for (const [fx, fy] of FLIPS) {
    const s = score(fx, fy);
    if (s > best.score) best = { score: s, flipX: fx, flipY: fy };
  }
  return best;
}

export function busiestCell(grad: GradientGrid): Point | null {
  const { cols, rows, gx, gy } = grad;
  const half = Math.max(2, nearest(0.075 * Math.min(cols, rows)));
  let best: Point | null = null;
  let bestActivity = 0;
  for (let r = 1; r <= 5; r++)
    for (let c = 1; c <= 7; c++) {
      const px = Math.floor(cols * (0.09 + (0.82 * c) / 8));
      const py = Math.floor(rows * (0.09 + (0.82 * r) / 6));
      let activity = 0;
      for (let dy = -half; dy <= half; dy += 2)
        for (let dx = -half; dx <= half; dx += 2) {
          const x = px + dx;
          const y = py + dy;
          if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
          const i = y * cols + x;
          activity += Math.min(0.22, Math.hypot(gx[i], gy[i]));
        }
      if (activity > bestActivity) {
        bestActivity = activity;
        best = { x: px, y: py };
      }
    }
  return best;
}

function spiralCandidate(grad: GradientGrid): CompositionCandidate {
  const w = grad.cols - 1;
  const h = grad.rows - 1;
  const busy = busiestCell(grad);
  const diagonal = Math.hypot(grad.cols, grad.rows);
  const out: CompositionCandidate = { mode: 'spiral', score: 0, reason: FINDINGS.spiral };
  let bestCombined = 0;
  for (const fill of [0.9, 1, 0.76])
    for (const x of [0.5, 0.08, 0.92])
      for (const y of [0.5, 0.08, 0.92]) {
        const placement = { x, y, fill };
        const curve = placeSpiral(w, h, placement).curve;
        for (const [fx, fy] of FLIPS) {
          const pts = flipPoints(curve, w, h, fx, fy);
          const score = shapeScore(pts, grad, minRatioOf('spiral'));
          const eye = pts[pts.length - 1];
          const distance = busy ? Math.hypot(eye.x - busy.x, eye.y - busy.y) : diagonal;
          const combined = score + 0.1 * (1 - distance / diagonal);
          if (combined > bestCombined) {
            bestCombined = combined;
            Object.assign(out, { score, flipX: fx, flipY: fy, placement });
          }
        }
      }
  return out;
}

// --- frame -------------------------------------------------------------------

interface EdgeScan {
  failed: boolean;
  inward: boolean;
  score: number;
  outline: Point[];
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function scanEdge(
  cell: (along: number, depth: number) => number,
  along: number,
  depth: number,
  centre: number,
  toPoint: (a: number, d: number) => Point,
): EdgeScan {
  const contrast = Math.max(0.1, 0.16 * centre);
  const first = Math.max(2, Math.floor(0.025 * depth));
  const last = Math.floor(0.43 * depth);
  const steps: (number | null)[] = [];
  let total = 0;
  for (let i = 0; i < 29; i++) {
    const a = nearest((0.04 + (0.92 * i) / 28) * (along - 1));
    if ((cell(a, 0) + cell(a, 1) + cell(a, 2)) / 3 > centre - contrast) {
      steps.push(null);
      continue;
    }
    let running = 0;
    for (let d = 0; d < first; d++) running += cell(a, d);
    let bestD: number | null = null;
    let bestStrength = 0;
    for (let d = first; d <= last; d++) {
      const ahead = (cell(a, d + 1) + cell(a, d + 2) + cell(a, d + 3)) / 3;
      const behind = (cell(a, d - 1) + cell(a, d - 2)) / 2;
      const before = running / d;
      if (before <= centre - 0.55 * contrast && ahead - before >= contrast && ahead - behind >= 0.7 * contrast) {
        const strength = (ahead - behind) * (1 - d / depth);
        if (strength > bestStrength) {
          bestStrength = strength;
          bestD = d;
        }
      }
      running += cell(a, d);
    }
    steps.push(bestD);
    if (bestD !== null) total += bestStrength;
  }
  const found = steps.filter((s) => s !== null).length;
  const failed = found < 29 * 0.64 || total / found < 0.8 * contrast;
  const pick = (idx: number[]) => idx.map((i) => steps[i]).filter((s): s is number => s !== null);
  const ends = pick([0, 1, 2, 3, 4, 5, 6, 22, 23, 24, 25, 26, 27, 28]);
  const middle = pick([9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
  const inward = ends.length >= 5 && middle.length >= 6 && median(ends) - median(middle) > 0.038 * depth;
  const outline: Point[] = [];
  const lo = steps.findIndex((s) => s !== null);
  const hi = steps.length - 1 - [...steps].reverse().findIndex((s) => s !== null);
  if (lo >= 0)
    for (let i = lo; i <= hi; i++) {
      const near = [i - 1, i, i + 1].filter((k) => k >= lo && k <= hi).map((k) => steps[k]).filter((s): s is number => s !== null);
      if (near.length > 0) outline.push(toPoint(0.04 + (0.92 * i) / 28, median(near) / (depth - 1)));
    }
  return { failed, inward, score: total / 29, outline };
}

export function findFrame(lum: Float32Array, cols: number, rows: number): Point[][] | null {
  let sum = 0;
  let n = 0;
  for (let j = Math.ceil(0.28 * rows); j < 0.72 * rows; j++)
    for (let i = Math.ceil(0.32 * cols); i < 0.68 * cols; i++) {
      sum += lum[j * cols + i];
      n++;
    }
  if (n === 0) return null;
  const centre = sum / n;
  if (centre < 0.22) return null;
  const at = (x: number, y: number) => lum[y * cols + x];
  const edges = [
    scanEdge((a, d) => at(a, d), cols, rows, centre, (a, d) => ({ x: a, y: d })),
    scanEdge((a, d) => at(a, rows - 1 - d), cols, rows, centre, (a, d) => ({ x: a, y: 1 - d })),
    scanEdge((a, d) => at(d, a), rows, cols, centre, (a, d) => ({ x: d, y: a })),
    scanEdge((a, d) => at(cols - 1 - d, a), rows, cols, centre, (a, d) => ({ x: 1 - d, y: a })),
  ];
  let curved: EdgeScan | null = null;
  for (const e of edges) if (!e.failed && e.inward && (!curved || e.score > curved.score)) curved = e;
  if (curved) return [curved.outline];
  const [top, bottom, left, right] = edges;
  const horizontal = !top.failed ? top : !bottom.failed ? bottom : null;
  const vertical = !left.failed ? left : !right.failed ? right : null;
  if (horizontal && vertical && horizontal.score > 0.12 && vertical.score > 0.12) return [horizontal.outline, vertical.outline];
  return null;
}

// --- answer ------------------------------------------------------------------

export function answer(candidates: CompositionCandidate[], framing: Point[][] | null, withSpiral: boolean): CompositionResult {
  const spiral = candidates.find((c) => c.mode === 'spiral');
  const sorted = candidates.map((c, i) => [c, i] as const).sort((x, y) => y[0].score - x[0].score || x[1] - y[1]).map(([c]) => c);
  const [best, second] = sorted;
  const decisive = framing !== null || (best.score >= DECISIVE && best.score - second.score >= Math.max(0.015, 0.18 * best.score));
  let result: CompositionResult;
  if (framing) result = { mode: 'frame', reason: FINDINGS.frame, framing, options: [] };
  else if (decisive) {
    result = { mode: best.mode, reason: best.reason, framing: [], options: [] };
    if (best.flipX !== undefined) result.flipX = best.flipX;
    if (best.flipY !== undefined) result.flipY = best.flipY;
    if (best.placement) result.placement = best.placement;
  } else
    result = {
      mode: 'uncertain',
      reason: best.score < DECISIVE ? NO_EDGES : TOO_CLOSE,
      flipX: false,
      flipY: false,
      framing: [],
      options: [],
    };
  result.options = sorted
    .filter((c) => c.mode !== result.mode)
    .slice(0, 3)
    .map((c) => {
      const o: CompositionOption = { mode: c.mode, reason: decisive && c.score >= DECISIVE ? FINDINGS[c.mode] : HINTS[c.mode] };
      if (c.flipX !== undefined) o.flipX = c.flipX;
      if (c.flipY !== undefined) o.flipY = c.flipY;
      if (c.placement) o.placement = c.placement;
      return o;
    });
  if (withSpiral && spiral) result.spiral = spiral;
  return result;
}

export function analyseComposition(px: PixelRecord): CompositionResult {
  const candidates: CompositionCandidate[] = MODES.map((mode) => ({ mode, score: 0, reason: FINDINGS[mode] }));
  if (px.width < 2 || px.height < 2 || !px.data || px.data.length < px.width * px.height * 4)
    return answer(candidates, null, true);

  const grid = sampleGrid(px);
  const profiles = edgeProfiles(grid);
  const byColumn = profileScores(profiles.columns, grid.rows);
  const byRow = profileScores(profiles.rows, grid.cols);
  for (const c of candidates)
    if (c.mode === 'halves' || c.mode === 'thirds' || c.mode === 'golden') c.score = byColumn[c.mode] + byRow[c.mode];

  if (grid.rows < MIN_GRID || grid.cols < MIN_GRID) return answer(candidates.slice(0, 3), null, false);

  const framing = findFrame(luminanceGrid(grid), grid.cols, grid.rows);
  const grad = gradientGrid(grid);
  const w = grid.cols - 1;
  const h = grid.rows - 1;
  for (const mode of SHAPE_MODES) {
    const scaled = scalePoints(SHAPES[mode], w, h);
    const best = bestFlip((fx, fy) => shapeScore(flipPoints(scaled, w, h, fx, fy), grad, minRatioOf(mode)));
    Object.assign(candidates.find((c) => c.mode === mode)!, best);
  }
  const spiralIndex = candidates.findIndex((c) => c.mode === 'spiral');
  candidates[spiralIndex] = spiralCandidate(grad);
  return answer(candidates, framing, true);
}

