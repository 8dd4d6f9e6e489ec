import { describe, expect, it } from 'vitest';
import {
  buildVisibilityIndex,
  computeGridLayout,
  GRID_GAP,
  inViewport,
  layoutEntries,
  layoutTop,
  MAX_CANVAS_HEIGHT,
  mayFetchThumb,
  queryBand,
  scrollScale,
  type GridLayout,
  type LayoutEntry,
  type LayoutItem,
  type LayoutMode,
} from './layout';

const item = (width: number, height: number) => ({ width, height });
const boxes = (layout: GridLayout) => layoutEntries(layout).map(({ x, y, width, height }) => [x, y, width, height]);

function layoutFrom(entries: LayoutEntry[]): GridLayout {
  const col = (k: 'x' | 'y' | 'width' | 'height') => Float64Array.from(entries, (e) => e[k]);
  return { items: entries.map((e) => e.item), x: col('x'), y: col('y'), w: col('width'), h: col('height'), height: 0, columns: 1, columnWidth: 0 };
}

function expectClose(actual: number[][], expected: number[][]) {
  expect(actual.length).toBe(expected.length);
  actual.forEach((row, i) => row.forEach((v, j) => expect(v).toBeCloseTo(expected[i][j], 3)));
}

// Small deterministic generator so failures reproduce.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomItems(rand: () => number, n: number): LayoutItem[] {
  return Array.from({ length: n }, () => {
    const r = rand();
    if (r < 0.05) return item(0, Math.floor(rand() * 900));
    if (r < 0.08) return item(Math.floor(rand() * 900), 0);
    return item(1 + Math.floor(rand() * 6000), 1 + Math.floor(rand() * 6000));
  });
}

describe('computeGridLayout', () => {
  it('places the masonry example into the shortest column', () => {
    const items = [item(1000, 1000), item(1000, 2000), item(2000, 1000), item(1000, 1000)];
    const layout = computeGridLayout(items, 600, 280, GRID_GAP, 'masonry');
    expect(boxes(layout)).toEqual([
      [0, 0, 280, 280],
      [292, 0, 280, 560],
      [0, 292, 280, 140],
      [0, 444, 280, 280],
    ]);
    expect(layout.height).toBe(724);
    expect(layout.columns).toBe(2);
    expect(layout.columnWidth).toBe(280);
  });

  it('closes justified rows nearest the target height', () => {
    const items = Array.from({ length: 5 }, () => item(1500, 1000));
    const layout = computeGridLayout(items, 1000, 200, GRID_GAP, 'justified');
    const h = 976 / 4.5;
    expectClose(boxes(layout), [
      [0, 0, 325.333, h],
      [337.333, 0, 325.333, h],
      [674.667, 0, 325.333, h],
      [0, 228.889, 300, 200],
      [312, 228.889, 300, 200],
    ]);
    expect(layout.height).toBeCloseTo(428.889, 3);
    expect(layout.columns).toBe(3);
    expect(layout.columnWidth).toBe(200);
  });

  it.each<[string, LayoutMode, number, LayoutItem[], number[][], number, number]>([
    // name, mode, width, items, boxes, height, columns
    ['narrow masonry canvas gives one full-width column', 'masonry', 200, [item(100, 50), item(100, 100)],
      [[0, 0, 200, 100], [0, 112, 200, 200]], 312, 1],
    ['narrow square canvas gives one full-width column', 'square', 150, [item(10, 90), item(90, 10)],
      [[0, 0, 150, 150], [0, 162, 150, 150]], 312, 1],
    ['masonry treats a zero size as a square', 'masonry', 600, [item(0, 500), item(800, 0)],
      [[0, 0, 280, 280], [292, 0, 280, 280]], 280, 2],
    ['square layout fills rows left to right', 'square', 900, [item(1, 2), item(3, 1), item(1, 1), item(5, 5)],
      [[0, 0, 280, 280], [292, 0, 280, 280], [584, 0, 280, 280], [0, 292, 280, 280]], 572, 3],
    ['justified treats zero sizes as squares', 'justified', 400, [item(0, 0), item(0, 7)],
      [[0, 0, 194, 194], [206, 0, 194, 194]], 194, 2],
    ['a wide single justified item forms its own row below the target', 'justified', 1000, [item(10000, 1000), item(1, 1)],
      [[0, 0, 1000, 100], [0, 112, 200, 200]], 312, 1],
    ['the last justified row keeps the target height', 'justified', 1000, [item(1, 1)],
      [[0, 0, 200, 200]], 200, 1],
  ])('%s', (_name, mode, width, items, expected, height, columns) => {
    const layout = computeGridLayout(items, width, mode === 'justified' ? 200 : 280, GRID_GAP, mode);
    expectClose(boxes(layout), expected);
    expect(layout.height).toBeCloseTo(height, 6);
    expect(layout.columns).toBe(columns);
  });

  it('lays list rows 66 pixels apart whatever the column width', () => {
    const items = [item(1, 1), item(2000, 10), item(0, 0)];
    for (const columnWidth of [100, 380]) {
      const layout = computeGridLayout(items, 840, columnWidth, GRID_GAP, 'list');
      expect(boxes(layout)).toEqual([[0, 0, 840, 62], [0, 66, 840, 62], [0, 132, 840, 62]]);
      expect(layout.height).toBe(194);
      expect(layout.columns).toBe(1);
      expect(layout.columnWidth).toBe(840);
    }
  });

  it.each<LayoutMode>(['masonry', 'justified', 'square', 'list'])('%s: no width or no items gives an empty layout', (mode) => {
    for (const layout of [
      computeGridLayout([item(1, 1)], 0, 280, GRID_GAP, mode),
      computeGridLayout([item(1, 1)], -50, 280, GRID_GAP, mode),
      computeGridLayout([], 800, 280, GRID_GAP, mode),
    ]) {
      expect(layoutEntries(layout)).toEqual([]);
      expect([layout.height, layout.columns, layout.columnWidth]).toEqual([0, 0, 0]);
    }
  });

  // Forty rounds of every layout: on a shared, loaded machine this outlasts the default 5 s limit.
  it('keeps item order, non-decreasing tops and full-width justified rows on random input', () => {
    const rand = rng(7);
    for (let round = 0; round < 40; round++) {
      const items = randomItems(rand, 1 + Math.floor(rand() * 300));
      const width = 20 + rand() * 2400;
      const target = 100 + Math.floor(rand() * 28) * 10;
      for (const mode of ['masonry', 'justified', 'square', 'list'] as const) {
        const layout = computeGridLayout(items, width, target, GRID_GAP, mode);
        const entries = layoutEntries(layout);
        expect(entries.map((e) => e.item)).toEqual(items);
        for (let i = 1; i < entries.length; i++) expect(entries[i].y).toBeGreaterThanOrEqual(entries[i - 1].y);
        for (const e of entries) {
          expect(e.x + e.width).toBeLessThanOrEqual(width + 1e-6);
          expect(e.y + e.height).toBeLessThanOrEqual(layout.height + 1e-6);
        }
        if (mode !== 'justified') continue;
        const rows = new Map<number, LayoutEntry[]>();
        for (const e of entries) rows.set(e.y, [...(rows.get(e.y) ?? []), e]);
        const tops = [...rows.keys()];
        tops.forEach((top, r) => {
          const row = rows.get(top)!;
          const right = row[row.length - 1].x + row[row.length - 1].width;
          if (r < tops.length - 1) expect(right).toBeCloseTo(width, 6);
          else expect(row[0].height).toBeLessThanOrEqual(target + 1e-9);
        });
      }
    }
  }, 60_000);
});

describe('visibility index', () => {
  it('answers every band exactly like a full scan', () => {
    const rand = rng(42);
    for (let round = 0; round < 60; round++) {
      const items = randomItems(rand, Math.floor(rand() * 700));
      const mode = (['masonry', 'justified', 'square', 'list'] as const)[round % 4];
      const layout = computeGridLayout(items, 100 + rand() * 2000, 100 + Math.floor(rand() * 28) * 10, GRID_GAP, mode);
      const index = buildVisibilityIndex(layout);
      const entries = layoutEntries(layout);
      for (let q = 0; q < 25; q++) {
        const top = (rand() * 1.2 - 0.1) * layout.height;
        const bottom = top + rand() * 3000;
        const brute = entries.flatMap((e, i) => (e.y <= bottom && e.y + e.height >= top ? [i] : []));
        expect(queryBand(index, layout, top, bottom)).toEqual(brute);
      }
    }
  });

  it('keeps entries that touch the band edges', () => {
    const layout = layoutFrom([
      { item: item(1, 1), x: 0, y: 0, width: 10, height: 100 },
      { item: item(1, 1), x: 0, y: 100, width: 10, height: 100 },
      { item: item(1, 1), x: 0, y: 300, width: 10, height: 100 },
    ]);
    const index = buildVisibilityIndex(layout);
    expect(queryBand(index, layout, 100, 300)).toEqual([0, 1, 2]);
    expect(queryBand(index, layout, 201, 299)).toEqual([]);
  });
});

describe('viewport tests', () => {
  const e = (y: number, height: number): LayoutEntry => ({ item: item(1, 1), x: 0, y, width: 1, height });
  it.each<[string, LayoutEntry, boolean, boolean]>([
    // view band is 1000..1800
    ['ends exactly at the view top', e(900, 100), false, true],
    ['starts exactly at the view bottom', e(1800, 50), false, true],
    ['overlaps the top by one pixel', e(900, 101), true, true],
    ['ends exactly 120 above the view', e(780, 100), false, false],
    ['ends 119 above the view', e(781, 100), false, true],
    ['starts exactly 120 below the view', e(1920, 10), false, false],
    ['starts 119 below the view', e(1919, 10), false, true],
  ])('%s', (_name, entry, visible, fetch) => {
    expect(inViewport(entry, 1000, 1800)).toBe(visible);
    expect(mayFetchThumb(entry, 1000, 1800)).toBe(fetch);
  });
});

describe('scaled scrolling of very tall layouts', () => {
  it.each<[string, number, number, number, number]>([
    // name, layout height, client height, cap, scale
    ['a layout within the cap scrolls one to one', 16_000_000, 900, 16_000_000, 1],
    ['a taller layout spreads over the capped canvas', 64_000_900, 900, 16_000_900, 4],
    ['a cap no taller than the view never scales', 5_000, 900, 800, 1],
  ])('%s', (_name, height, client, cap, scale) => {
    expect(scrollScale(height, client, cap)).toBeCloseTo(scale, 9);
  });

  it('reaches the last tile at the end of the capped canvas and leaves the padding unscaled', () => {
    const height = 66 * 1_000_000 - 4; // a million list rows
    const client = 900;
    const scale = scrollScale(height, client);
    expect(scale).toBeGreaterThan(4);
    // Scrolled to the end of the canvas, the view's bottom is the layout's bottom.
    expect(layoutTop(MAX_CANVAS_HEIGHT - client, scale) + client).toBeCloseTo(height, 3);
    expect(layoutTop(-16, scale)).toBe(-16);
    expect(layoutTop(0, scale)).toBe(0);
  });
});
