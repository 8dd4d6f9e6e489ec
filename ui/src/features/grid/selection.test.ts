import { describe, expect, it } from 'vitest';
import { selectAll, selectBox, selectClick, selectedVisible, type Selection } from './selection';

const visible = ['a', 'b', 'c', 'd', 'e'];
const sel = (ids: string[], anchor: string | null): Selection => ({ ids: new Set(ids), anchor });
const plain = (s: Selection) => ({ ids: [...s.ids].sort(), anchor: s.anchor });

describe('selectClick', () => {
  it.each<[string, Selection, string, { toggle: boolean; range: boolean }, string[], string | null]>([
    ['plain click replaces the selection', sel(['a', 'b'], 'a'), 'd', { toggle: false, range: false }, ['d'], 'd'],
    ['ctrl click adds', sel(['a'], 'a'), 'c', { toggle: true, range: false }, ['a', 'c'], 'c'],
    ['ctrl click removes a selected item', sel(['a', 'c'], 'a'), 'c', { toggle: true, range: false }, ['a'], 'c'],
    ['shift click selects the range downwards', sel(['x'], 'b'), 'd', { toggle: false, range: true }, ['b', 'c', 'd'], 'b'],
    ['shift click selects the range upwards', sel([], 'd'), 'b', { toggle: false, range: true }, ['b', 'c', 'd'], 'd'],
    ['shift+ctrl adds the range', sel(['x', 'a'], 'c'), 'e', { toggle: true, range: true }, ['a', 'c', 'd', 'e', 'x'], 'c'],
    ['shift click on the anchor itself', sel(['a', 'b'], 'c'), 'c', { toggle: false, range: true }, ['c'], 'c'],
    ['shift click without an anchor acts as a plain click', sel(['a'], null), 'c', { toggle: false, range: true }, ['c'], 'c'],
    ['shift click with a hidden anchor acts as a plain click', sel(['zz'], 'zz'), 'c', { toggle: false, range: true }, ['c'], 'c'],
    ['shift+ctrl with a hidden anchor toggles', sel(['zz', 'c'], 'zz'), 'c', { toggle: true, range: true }, ['zz'], 'c'],
  ])('%s', (_name, before, id, mods, ids, anchor) => {
    expect(plain(selectClick(before, visible, id, mods))).toEqual({ ids, anchor });
  });
});

describe('selectBox', () => {
  it.each<[string, Selection, string[], boolean, string[], string | null]>([
    ['replaces and anchors on the first boxed item', sel(['a'], 'a'), ['c', 'd'], false, ['c', 'd'], 'c'],
    ['additive keeps the old selection', sel(['a'], 'a'), ['d', 'e'], true, ['a', 'd', 'e'], 'd'],
    ['an empty box clears without additive', sel(['a'], 'a'), [], false, [], null],
    ['an empty additive box changes nothing', sel(['a'], 'a'), [], true, ['a'], 'a'],
  ])('%s', (_name, before, boxed, additive, ids, anchor) => {
    expect(plain(selectBox(before, boxed, additive))).toEqual({ ids, anchor });
  });
});

describe('selectAll', () => {
  it('selects every visible item and anchors on the first', () => {
    expect(plain(selectAll(sel(['zz'], 'zz'), visible))).toEqual({ ids: visible, anchor: 'a' });
  });
  it('does nothing on an empty list', () => {
    const before = sel(['zz'], 'zz');
    expect(selectAll(before, [])).toBe(before);
  });
});

describe('selectedVisible', () => {
  it('keeps display order and drops hidden ids', () => {
    const items = visible.map((id) => ({ id }));
    expect(selectedVisible(items, new Set(['d', 'zz', 'b'])).map((i) => i.id)).toEqual(['b', 'd']);
  });
});
