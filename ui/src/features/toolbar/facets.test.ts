import { describe, expect, it } from 'vitest';
import type { ItemListEntry } from '../../lib/types';
import { applyFacetFilters, colourName, facetCounts, facetOptions, facetValues, shapeOf, type FacetFilters } from './facets';

type Item = Pick<ItemListEntry, 'id' | 'palettes' | 'tags' | 'folders' | 'width' | 'height' | 'ext'>;
const item = (id: string, over: Partial<Item> = {}): Item => ({
  id, palettes: [], tags: [], folders: [], width: 100, height: 100, ext: 'png', ...over,
});
const rgb = (...color: number[]) => ({ color, ratio: 0.1 });
const STATUS = 'Kavix/参考状态/';

describe('colourName', () => {
  it.each<[number, number, number, string]>([
    [250, 250, 250, 'white'],
    [200, 200, 200, 'gray'],
    [20, 200, 20, 'green'],
    [30, 40, 200, 'blue'],
    [31, 0, 31, 'black'],
    [31, 31, 31, 'black'],
    [255, 0, 0, 'red'],
    [255, 0, 60, 'red'], // hue 345.9
    [255, 128, 0, 'orange'],
    [255, 230, 0, 'yellow'],
    [0, 220, 220, 'cyan'],
    [140, 0, 255, 'purple'],
    [255, 0, 200, 'pink'],
    [240, 220, 230, 'white'], // delta below 26, min 220
    [230, 219, 225, 'gray'], // delta below 26, min 219
    [255, 255, 221, 'white'], // delta 34 but delta / max below 0.14
    [120, 120, 86, 'yellow'], // delta 34, delta / max 0.28
  ])('(%d, %d, %d) is %s', (r, g, b, name) => {
    expect(colourName(r, g, b)).toBe(name);
  });
});

describe('shapeOf', () => {
  it.each<[number, number, string | null]>([
    [2500, 1000, 'panoramic-landscape'],
    [2400, 1000, 'landscape'],
    [1000, 1000, 'square'],
    [1000, 2500, 'panoramic-portrait'],
    [1000, 2499, 'portrait'],
    [0, 100, null],
    [100, -1, null],
  ])('%d × %d', (w, h, shape) => {
    expect(shapeOf(w, h)).toBe(shape);
  });
});

describe('facet values', () => {
  it.each<[string, Item, string, string[]]>([
    ['colours skip entries with fewer than 3 components', item('a', { palettes: [rgb(255, 0, 0), rgb(1, 2), rgb(250, 250, 250)] }), 'color', ['red', 'white']],
    ['tags leave out the status tags', item('a', { tags: ['x', STATUS + '候选', 'y'] }), 'tag', ['x', 'y']],
    ['status is the first row of the table', item('a', { tags: [STATUS + '待替换', STATUS + '候选'] }), 'referenceStatus', ['candidate']],
    ['no status reads unset', item('a'), 'referenceStatus', ['unset']],
    ['type is the lower-cased extension', item('a', { ext: 'JPG' }), 'type', ['jpg']],
    ['an empty extension has no type', item('a', { ext: '' }), 'type', []],
    ['width 0 has no shape', item('a', { width: 0 }), 'shape', []],
  ])('%s', (_name, it_, facet, values) => {
    expect(facetValues(it_, facet as never)).toEqual(values);
  });
});

describe('facet filter and counts', () => {
  const items = [
    item('r1', { palettes: [rgb(255, 0, 0), rgb(0, 0, 255)], tags: ['a'], width: 200, height: 100 }),
    item('r2', { palettes: [rgb(250, 10, 10)], tags: ['b'] }),
    item('g1', { palettes: [rgb(20, 200, 20)], tags: ['a'] }),
    item('b1', { palettes: [rgb(30, 40, 200)], tags: ['a'], width: 0 }),
  ];

  it.each<[string, FacetFilters, string[]]>([
    ['no active facet passes everything', {}, ['r1', 'r2', 'g1', 'b1']],
    ['one facet', { color: 'red' }, ['r1', 'r2']],
    ['two facets must both hold', { color: 'red', tag: 'a' }, ['r1']],
    ['an item without a shape matches no shape', { shape: 'square' }, ['r2', 'g1']],
  ])('%s', (_name, filters, ids) => {
    expect(applyFacetFilters(items, filters).map((i) => i.id)).toEqual(ids);
  });

  it('counts each facet over the items that pass the other facets', () => {
    const counts = facetCounts(items, { color: 'red' });
    // The colour select still sees every item: only the colour facet is active.
    expect(Object.fromEntries(counts.color)).toEqual({ red: 2, blue: 2, green: 1 });
    // Other facets count only red items.
    expect(Object.fromEntries(counts.tag)).toEqual({ a: 1, b: 1 });
    expect(Object.fromEntries(counts.shape)).toEqual({ landscape: 1, square: 1 });
  });

  it('leaves out items that fail two facets and counts a failed facet alone', () => {
    const counts = facetCounts(items, { color: 'red', tag: 'b' });
    expect(Object.fromEntries(counts.color)).toEqual({ red: 1 }); // r2 passes tag b
    expect(Object.fromEntries(counts.tag)).toEqual({ a: 1, b: 1 }); // r1 fails tag only, r2 passes all
    expect(Object.fromEntries(counts.type)).toEqual({ png: 1 });
  });

  it('counts the distinct facet values of every item that passes the other facets', () => {
    let seed = 11;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return Math.floor(seed / 65536) % n;
    };
    const pick = <T,>(list: readonly T[]) => list[next(list.length)];
    const tagPool = ['a', 'b', 'a', '', `${STATUS}候选`, `${STATUS}已选用`, '猫'];
    const random = Array.from({ length: 400 }, (_, i) =>
      item(`x${i}`, {
        palettes: Array.from({ length: next(4) }, () => rgb(next(256), next(256), next(256))),
        tags: Array.from({ length: next(4) }, () => pick(tagPool)),
        folders: Array.from({ length: next(3) }, () => pick(['F1', 'F2', 'F1', ''])),
        width: pick([0, 100, 300, 50]),
        height: pick([100, 100, 40, 0]),
        ext: pick(['png', 'PNG', 'jpg', '']),
      }),
    );
    const keys = ['color', 'tag', 'folder', 'shape', 'referenceStatus', 'type'] as const;
    for (const filters of [{}, { type: 'png' }, { tag: 'a', color: 'red' }] as FacetFilters[]) {
      const want = Object.fromEntries(keys.map((k) => [k, new Map<string, number>()]));
      for (const it_ of random) {
        const failing = keys.filter((k) => filters[k] !== undefined && !facetValues(it_, k).includes(filters[k]!));
        if (failing.length > 1) continue;
        for (const k of failing.length === 1 ? failing : keys)
          for (const v of new Set(facetValues(it_, k))) if (v !== '') want[k].set(v, (want[k].get(v) ?? 0) + 1);
      }
      const got = facetCounts(random, filters);
      for (const k of keys) expect(Object.fromEntries(got[k]), `${k} with ${JSON.stringify(filters)}`).toEqual(Object.fromEntries(want[k]));
      // The filters leave something to compare.
      expect(got.tag.size * got.color.size * got.shape.size).toBeGreaterThan(0);
    }
  });

  it('counts a value once per item', () => {
    const counts = facetCounts([item('x', { palettes: [rgb(255, 0, 0), rgb(240, 0, 0)] })], {});
    expect(counts.color.get('red')).toBe(1);
  });

  it('lists a selected folder that no longer exists by id with count 0, options sorted by label', () => {
    const names = new Map([['F1', '猫'], ['F2', '爱']]);
    const options = facetOptions('folder', new Map([['F1', 3], ['F2', 1]]), 'GONE', names);
    expect(options).toEqual([
      { value: 'F2', label: '爱', count: 1 },
      { value: 'F1', label: '猫', count: 3 },
      { value: 'GONE', label: 'GONE', count: 0 },
    ]);
  });
});
