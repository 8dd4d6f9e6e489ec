import { describe, expect, it } from 'vitest';
import type { GridLayout } from './layout';
import { boxedItems, edgeScrollStep, marqueeRect, movedFarEnough } from './marquee';

describe('edgeScrollStep', () => {
  // Scroll area from y 100, 500 high: bottom edge at 600.
  it.each<[string, number, number]>([
    ['middle of the area', 350, 0],
    ['exactly 42 above the bottom', 558, 0],
    ['21 above the bottom', 579, 13],
    ['at the bottom edge', 600, 26],
    ['below the area', 900, 26],
    ['21 below the top', 121, -13],
    ['at the top edge', 100, -26],
    ['above the area', -40, -26],
  ])('%s', (_name, y, step) => {
    expect(edgeScrollStep(y, 100, 500)).toBe(step);
  });

  it('cancels out in an area shorter than both zones', () => {
    expect(edgeScrollStep(130, 100, 60)).toBe(0);
  });
});

describe('marqueeRect', () => {
  const area = { left: 200, top: 50, width: 800, height: 600 };
  it.each<[string, number, number, number, number, [number, number, number, number]]>([
    // anchor (canvas coordinates) is 300, 400; canvas at client 220, 66 - 1000 scrolled
    ['pointer below and right', 700, 500, 220, -934, [300, 480, 400, 1434]],
    ['pointer above and left', 250, 60, 220, 66, [30, 300, -6, 400]],
    ['pointer clamped into the area', 5000, 5000, 220, 66, [300, 780, 400, 584]],
    ['pointer clamped at the top-left corner', -10, -10, 220, 66, [-20, 300, -16, 400]],
  ])('%s', (_name, px, py, canvasLeft, canvasTop, [left, right, top, bottom]) => {
    const drag = { anchorX: 300, anchorY: 400, additive: true };
    expect(marqueeRect(drag, px, py, area, canvasLeft, canvasTop)).toEqual({ left, right, top, bottom, additive: true });
  });
});

describe('movedFarEnough', () => {
  it.each<[number, number, boolean]>([
    [3, 0, false],
    [4, 0, true],
    [2.8, 2.8, false],
    [2.9, 2.9, true],
  ])('dx %d dy %d', (dx, dy, moved) => {
    expect(movedFarEnough({ startX: 10, startY: 20 }, 10 + dx, 20 - dy)).toBe(moved);
  });
});

describe('boxedItems', () => {
  // Two rows of two 100 px tiles, 12 px apart.
  const layout: GridLayout<{ id: string; width: number; height: number }> = {
    items: ['a', 'b', 'c', 'd'].map((id) => ({ id, width: 1, height: 1 })),
    x: Float64Array.of(0, 112, 0, 112),
    y: Float64Array.of(0, 0, 112, 112),
    w: Float64Array.of(100, 100, 100, 100),
    h: Float64Array.of(100, 100, 100, 100),
    height: 212,
    columns: 2,
    columnWidth: 100,
  };
  it.each<[string, [number, number, number, number], string[]]>([
    ['strict overlap only: touching edges do not count', [100, 112, 0, 300], []],
    ['one pixel into each column', [99, 113, 50, 60], ['a', 'b']],
    ['a point-sized box inside a tile', [150, 150, 150, 150], ['d']],
    ['everything in display order', [-10, 500, -10, 500], ['a', 'b', 'c', 'd']],
    ['the gap between rows catches nothing', [0, 300, 100, 112], []],
  ])('%s', (_name, [left, right, top, bottom], ids) => {
    expect(boxedItems(layout, { left, right, top, bottom, additive: false }).map((i) => i.id)).toEqual(ids);
  });
});
