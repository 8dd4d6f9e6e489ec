import { describe, expect, test } from 'vitest';
import { GOLDEN_SPIRAL, PHI, SHAPES, dividingLines, flipPoints, placeSpiral } from './geometry';

describe('guide geometry', () => {
  test('the golden spiral: 97 points from the corner to the eye, nine divisions', () => {
    const { curve, divisions } = GOLDEN_SPIRAL;
    expect(curve).toHaveLength(97);
    expect(curve[0].x).toBeCloseTo(0, 12);
    expect(curve[0].y).toBeCloseTo(0, 12);
    expect(curve[96].x).toBeCloseTo(1.1459, 4);
    expect(curve[96].y).toBeCloseTo(0.2705, 4);
    expect(divisions).toHaveLength(9);
    expect(divisions[0]).toEqual([
      { x: 0, y: 0 },
      { x: PHI, y: 0 },
      { x: PHI, y: 1 },
      { x: 0, y: 1 },
      { x: 0, y: 0 },
    ]);
    // The first cut takes the unit square off the left: a line at x = 1.
    expect(divisions[1]).toEqual([
      { x: 1, y: 0 },
      { x: 1, y: 1 },
    ]);
    // The second turn's arc starts where the first one ended: no repeat.
    for (let k = 1; k < curve.length; k++)
      expect(Math.hypot(curve[k].x - curve[k - 1].x, curve[k].y - curve[k - 1].y)).toBeGreaterThan(1e-6);
  });

  test.each([
    // landscape: s = min(200/φ, 100)·0.9 = 90, room left (200 − 90φ, 10)
    { w: 200, h: 100, p: { x: 0.5, y: 0.5, fill: 0.9 }, first: { x: (200 - 90 * PHI) / 2, y: 5 } },
    { w: 200, h: 100, p: { x: 0, y: 1, fill: 1 }, first: { x: 0, y: 0 } },
    // portrait: s = min(100, 200/φ)·0.9 = 90, turned clockwise: (0,0) → (ox + s, oy)
    { w: 100, h: 200, p: { x: 0.5, y: 0.5, fill: 0.9 }, first: { x: 5 + 90, y: (200 - 90 * PHI) / 2 } },
  ])('a $w×$h target places the spiral start at ($first.x, $first.y)', ({ w, h, p, first }) => {
    const placed = placeSpiral(w, h, p);
    expect(placed.curve[0].x).toBeCloseTo(first.x, 9);
    expect(placed.curve[0].y).toBeCloseTo(first.y, 9);
    expect(placed.divisions).toHaveLength(9);
  });

  test('the S curve has 65 points from its start to its end', () => {
    expect(SHAPES.curve).toHaveLength(65);
    expect(SHAPES.curve[0]).toEqual({ x: 0.76, y: 0.17 });
    expect(SHAPES.curve[32].x).toBeCloseTo(0.47, 12);
    expect(SHAPES.curve[32].y).toBeCloseTo(0.48, 12);
    expect(SHAPES.curve[64].x).toBeCloseTo(0.24, 12);
    expect(SHAPES.curve[64].y).toBeCloseTo(0.82, 12);
  });

  test('flips mirror after scaling', () => {
    expect(flipPoints([{ x: 10, y: 20 }], 100, 50, true, false)).toEqual([{ x: 90, y: 20 }]);
    expect(flipPoints([{ x: 10, y: 20 }], 100, 50, false, true)).toEqual([{ x: 10, y: 30 }]);
    expect(flipPoints([{ x: 10, y: 20 }], 100, 50, true, true)).toEqual([{ x: 90, y: 30 }]);
  });

  test('thirds give a vertical and a horizontal line per stop', () => {
    expect(dividingLines('thirds', 300, 90)).toEqual([
      [{ x: 100, y: 0 }, { x: 100, y: 90 }],
      [{ x: 0, y: 30 }, { x: 300, y: 30 }],
      [{ x: 200, y: 0 }, { x: 200, y: 90 }],
      [{ x: 0, y: 60 }, { x: 300, y: 60 }],
    ]);
  });
});
