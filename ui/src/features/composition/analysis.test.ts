import { describe, expect, test } from 'vitest';
import {
  FINDINGS,
  HINTS,
  NO_EDGES,
  TOO_CLOSE,
  analyseComposition,
  answer,
  edgeProfiles,
  profileScores,
  sampleGrid,
  type CompositionCandidate,
} from './analysis';
import { flipPoints, placeSpiral, type CandidateMode } from './geometry';

type Rgba = [number, number, number, number];

// A w×h image whose pixel colour `paint` decides.
function image(w: number, h: number, paint: (x: number, y: number) => Rgba) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set(paint(x, y), (y * w + x) * 4);
  return { width: w, height: h, data };
}

const BLACK: Rgba = [0, 0, 0, 255];
const WHITE: Rgba = [255, 255, 255, 255];

// A black-to-white step at column `at` of a 100×40 image gives one column
// profile entry of 40 rows × 1 each; the profile's baseline over the 76
// entries inside the 12-entry margins is 1.25 × (1/76) + 0.012.
const stepScore = (at: number, stop: number) => (1 - (1.25 / 76 + 0.012)) * Math.exp(-0.5 * ((at / 100 - stop) / 0.014) ** 2);

describe('analyseComposition', () => {
  test.each([
    { name: 'one pixel wide', px: image(1, 50, () => WHITE) },
    { name: 'data too short', px: { width: 10, height: 10, data: new Uint8ClampedArray(10) } },
    { name: 'uniform image', px: image(64, 48, () => [120, 80, 40, 255]) },
    { name: 'fully transparent image', px: image(64, 48, (x) => (x < 32 ? [0, 0, 0, 0] : [255, 255, 255, 0])) },
  ])('$name: uncertain, nothing found, line hints offered', ({ px }) => {
    const r = analyseComposition(px);
    expect(r.mode).toBe('uncertain');
    expect(r.reason).toBe(NO_EDGES);
    expect(r.flipX).toBe(false);
    expect(r.flipY).toBe(false);
    expect(r.options).toEqual([
      { mode: 'halves', reason: HINTS.halves },
      { mode: 'thirds', reason: HINTS.thirds },
      { mode: 'golden', reason: HINTS.golden },
    ]);
    expect(r.spiral?.score).toBe(0);
  });

  test('a grid under 24 cells scores lines only and carries no spiral', () => {
    const r = analyseComposition(image(30, 20, (x) => (x < 15 ? BLACK : WHITE)));
    expect(r.spiral).toBeUndefined();
    // The 30 columns score the middle edge; the 20 rows score nothing.
    expect(r.mode).toBe('halves');
    expect(r.options.map((o) => o.mode)).toEqual(['thirds', 'golden']);
    const rows = profileScores(edgeProfiles(sampleGrid(image(30, 20, (x) => (x < 15 ? BLACK : WHITE)))).rows, 30);
    expect(rows).toEqual({ halves: 0, thirds: 0, golden: 0 });
  });

  test.each([
    { at: 50, mode: 'halves' },
    { at: 33, mode: 'thirds' },
    { at: 38, mode: 'golden' },
  ])('a sharp vertical edge at column $at reads as $mode', ({ at, mode }) => {
    const r = analyseComposition(image(100, 40, (x) => (x < at ? BLACK : WHITE)));
    expect(r.mode).toBe(mode);
    expect(r.reason).toBe(FINDINGS[mode as CandidateMode]);
    expect(r.flipX).toBeUndefined();
    expect(r.placement).toBeUndefined();
    expect(r.framing).toEqual([]);
    expect(r.options.map((o) => o.mode)).not.toContain(mode);
  });

  test.each([
    { at: 50, want: { halves: stepScore(50, 0.5), thirds: 0, golden: 0 } },
    { at: 33, want: { halves: 0, thirds: stepScore(33, 1 / 3), golden: 0 } },
    // Column 36 lies in reach of the one-third stop and the golden stop.
    { at: 36, want: { halves: 0, thirds: stepScore(36, 1 / 3), golden: stepScore(36, (3 - Math.sqrt(5)) / 2) } },
  ])('the column profile of an edge at $at scores as computed by hand', ({ at, want }) => {
    const grid = sampleGrid(image(100, 40, (x) => (x < at ? BLACK : WHITE)));
    const got = profileScores(edgeProfiles(grid).columns, grid.rows);
    for (const m of ['halves', 'thirds', 'golden'] as const) expect(got[m]).toBeCloseTo(want[m], 6);
  });

  test('a dark foreground reaching deeper at the sides than in the middle is a frame', () => {
    // Top band: dark above 10 + 15·((x − 50)/50)²; a flat band at the bottom.
    const depth = (x: number) => 10 + 15 * ((x - 50) / 50) ** 2;
    const r = analyseComposition(image(100, 100, (x, y) => (y < depth(x) || y >= 90 ? BLACK : WHITE)));
    expect(r.mode).toBe('frame');
    expect(r.reason).toBe(FINDINGS.frame);
    expect(r.framing).toHaveLength(1);
    const outline = r.framing[0];
    expect(outline).toHaveLength(29);
    // Each point sits at the median of the last dark rows of its scan line
    // and its neighbours.
    const lastDark = (i: number) => Math.ceil(depth(Math.floor((0.04 + (0.92 * i) / 28) * 99 + 0.5))) - 1;
    outline.forEach((p, i) => {
      const near = [i - 1, i, i + 1].filter((k) => k >= 0 && k <= 28).map(lastDark).sort((a, b) => a - b);
      expect(p.x).toBeCloseTo(0.04 + (0.92 * i) / 28, 12);
      expect(p.y).toBeCloseTo(near[Math.floor(near.length / 2)] / 99, 12);
    });
  });
});

describe('the decision between candidates', () => {
  const MODES: CandidateMode[] = ['halves', 'thirds', 'golden', 'diagonal', 'triangle', 'elbow', 'curve', 'spiral'];
  const list = (scores: Partial<Record<CandidateMode, number>>): CompositionCandidate[] =>
    MODES.map((mode) => ({ mode, score: scores[mode] ?? 0, reason: FINDINGS[mode] }));

  test.each([
    { name: 'a lead of 0.015 under 18% of 0.10 is too close', scores: { thirds: 0.1, golden: 0.085 }, mode: 'uncertain', reason: TOO_CLOSE },
    { name: 'a clear lead decides', scores: { thirds: 0.1, golden: 0.08 }, mode: 'thirds', reason: FINDINGS.thirds },
    { name: 'below 0.035 nothing is found', scores: { curve: 0.03 }, mode: 'uncertain', reason: NO_EDGES },
    { name: 'equal scores keep the list order', scores: { elbow: 0.2, triangle: 0.2 }, mode: 'uncertain', reason: TOO_CLOSE },
  ])('$name', ({ scores, mode, reason }) => {
    const r = answer(list(scores), null, true);
    expect(r.mode).toBe(mode);
    expect(r.reason).toBe(reason);
  });

  test('options of a decisive answer carry findings only above 0.035; ties keep list order', () => {
    const r = answer(list({ diagonal: 0.3, golden: 0.04, halves: 0.02 }), null, true);
    expect(r.mode).toBe('diagonal');
    expect(r.options).toEqual([
      { mode: 'golden', reason: FINDINGS.golden },
      { mode: 'halves', reason: HINTS.halves },
      { mode: 'thirds', reason: HINTS.thirds },
    ]);
  });

  test('on a tie the earlier candidate heads the options of an uncertain answer', () => {
    const r = answer(list({ elbow: 0.2, triangle: 0.2 }), null, true);
    expect(r.options.map((o) => o.mode)).toEqual(['triangle', 'elbow', 'halves']);
  });

  test('a frame wins over a higher structure', () => {
    const framing = [[{ x: 0, y: 0.1 }, { x: 1, y: 0.1 }]];
    const r = answer(list({ spiral: 0.9 }), framing, true);
    expect(r.mode).toBe('frame');
    expect(r.framing).toBe(framing);
    expect(r.options[0]).toEqual({ mode: 'spiral', reason: FINDINGS.spiral });
  });
});

describe('shapes and their flips', () => {
  test.each([
    // Dark below the line from the bottom-left to the top-right corner, and its mirror.
    { name: 'rising', flipX: false, paint: (x: number, y: number) => y > 90 - (x * 90) / 120 },
    { name: 'falling', flipX: true, paint: (x: number, y: number) => y > (x * 90) / 120 },
  ])('a $name diagonal edge reads as the diagonal, flipped to match', ({ flipX, paint }) => {
    const r = analyseComposition(image(120, 90, (x, y) => (paint(x, y) ? BLACK : WHITE)));
    expect(r.mode).toBe('diagonal');
    expect(r.reason).toBe(FINDINGS.diagonal);
    expect([r.flipX, r.flipY]).toEqual([flipX, false]);
  });

  // A dark stroke drawn along the golden spiral, turned by the flips: the
  // search over placements and flips finds it turned the same way.
  function spiralPicture(flipX: boolean, flipY: boolean) {
    const w = 160;
    const h = 100;
    const pts = flipPoints(placeSpiral(w - 1, h - 1, { x: 0.5, y: 0.5, fill: 1 }).curve, w - 1, h - 1, flipX, flipY);
    const px = image(w, h, () => WHITE);
    for (let k = 1; k < pts.length; k++) {
      const a = pts[k - 1];
      const b = pts[k];
      const n = Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) * 3);
      for (let s = 0; s <= n; s++)
        for (let dy = -2; dy <= 2; dy++)
          for (let dx = -2; dx <= 2; dx++) {
            const x = Math.round(a.x + ((b.x - a.x) * s) / n + dx);
            const y = Math.round(a.y + ((b.y - a.y) * s) / n + dy);
            if (x >= 0 && y >= 0 && x < w && y < h) px.data.set(BLACK, (y * w + x) * 4);
          }
    }
    return px;
  }

  test.each([
    { flipX: false, flipY: false },
    { flipX: true, flipY: false },
    { flipX: false, flipY: true },
    { flipX: true, flipY: true },
  ])('a spiral stroke flipped x $flipX, y $flipY is found as the spiral with those flips', ({ flipX, flipY }) => {
    const r = analyseComposition(spiralPicture(flipX, flipY));
    expect(r.mode).toBe('spiral');
    expect([r.flipX, r.flipY]).toEqual([flipX, flipY]);
    expect(r.spiral?.score).toBeGreaterThan(0.5);
  });
});
