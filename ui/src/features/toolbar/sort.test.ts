import { describe, expect, it } from 'vitest';
import type { ItemListEntry } from '../../lib/types';
import { makeComparator, offeredSortKeys, sortAfterNavigation, sortItems, type SortKey, type SortOptions } from './sort';

function entry(id: string, over: Partial<ItemListEntry> = {}): ItemListEntry {
  return {
    id, name: id, ext: 'png', width: 0, height: 0, size: 0, tags: [], folders: [], isDeleted: false, url: '',
    sourceImageUrl: null, annotation: '', modificationTime: 0, lastModified: 0, duration: null, noThumbnail: null,
    star: 0, pinned: false, btime: null, mtime: null, bpm: null, commentCount: 0, medium: null, palettes: [],
    ...over,
  };
}

const opts = (key: SortKey, ascending: boolean, extra: Partial<SortOptions> = {}): SortOptions => ({
  key, ascending, recentView: false, recent: [], ...extra,
});
const order = (items: ItemListEntry[], o: SortOptions) => sortItems(items, o).map((i) => i.id);

describe('sort comparator', () => {
  const STATUS = 'Kavix/参考状态/';
  it.each<[string, ItemListEntry[], SortOptions, string[]]>([
    ['modified prefers mtime, then lastModified, then modificationTime',
      [entry('a', { mtime: 5, lastModified: 100 }), entry('b', { lastModified: 7, modificationTime: 100 }), entry('c', { modificationTime: 6 })],
      opts('modified', true), ['a', 'c', 'b']],
    ['imported uses modificationTime only',
      [entry('a', { modificationTime: 3, mtime: 1 }), entry('b', { modificationTime: 2, mtime: 9 })],
      opts('imported', true), ['b', 'a']],
    ['created falls back to modificationTime when btime is 0 or null',
      [entry('a', { btime: 0, modificationTime: 50 }), entry('b', { btime: 40, modificationTime: 1 }), entry('c', { modificationTime: 45 })],
      opts('created', true), ['b', 'c', 'a']],
    ['names compare digit runs by value',
      [entry('x10', { name: '图 10' }), entry('x2', { name: '图 2' }), entry('x1', { name: '图 1' })],
      opts('name', true), ['x1', 'x2', 'x10']],
    ['names in pinyin order',
      [entry('z', { name: '猪' }), entry('a', { name: '爱' }), entry('m', { name: '猫' })],
      opts('name', true), ['a', 'm', 'z']],
    ['type compares extensions',
      [entry('a', { ext: 'webp' }), entry('b', { ext: 'jpg' }), entry('c', { ext: 'PNG' })],
      opts('type', true), ['b', 'c', 'a']],
    ['resolution multiplies width and height',
      [entry('a', { width: 100, height: 100 }), entry('b', { width: 1000, height: 5 }), entry('c', { width: 50, height: 50 })],
      opts('resolution', false), ['a', 'b', 'c']],
    ['duration counts a missing value as 0',
      [entry('a', { duration: 3 }), entry('b', { duration: null }), entry('c', { duration: 1.5 })],
      opts('duration', true), ['b', 'c', 'a']],
    ['reference status: none, then 待替换, 候选, 已选用 ascending',
      [entry('s', { tags: [STATUS + '已选用'] }), entry('n'), entry('c', { tags: [STATUS + '候选'] }), entry('r', { tags: [STATUS + '待替换'] })],
      opts('referenceStatus', true), ['n', 'r', 'c', 's']],
    ['equal keys fall back to name then id, both ascending, in either direction',
      [entry('b', { name: 'same', mtime: 9 }), entry('a', { name: 'same', mtime: 9 }), entry('c', { name: 'alpha', mtime: 9 })],
      opts('modified', false), ['c', 'a', 'b']],
    ['equal keys ascending use the same tie order',
      [entry('b', { name: 'same', mtime: 9 }), entry('a', { name: 'same', mtime: 9 }), entry('c', { name: 'alpha', mtime: 9 })],
      opts('modified', true), ['c', 'a', 'b']],
    ['pinned lead when descending',
      [entry('a', { size: 10 }), entry('p', { size: 1, pinned: true }), entry('b', { size: 5 })],
      opts('size', false), ['p', 'a', 'b']],
    ['pinned lead when ascending',
      [entry('a', { size: 10 }), entry('p', { size: 100, pinned: true }), entry('b', { size: 5 })],
      opts('size', true), ['p', 'b', 'a']],
    ['pinned do not lead in the recent view',
      [entry('a', { size: 10 }), entry('p', { size: 1, pinned: true }), entry('b', { size: 5 })],
      opts('size', false, { recentView: true }), ['a', 'b', 'p']],
    ['viewed descending puts the most recently opened first; unlisted ids last',
      [entry('old'), entry('gone'), entry('new'), entry('mid')],
      opts('viewed', false, { recentView: true, recent: ['new', 'mid', 'old'] }), ['new', 'mid', 'old', 'gone']],
    ['viewed ascending puts unlisted ids first and the newest last',
      [entry('old'), entry('gone'), entry('new')],
      opts('viewed', true, { recentView: true, recent: ['new', 'old'] }), ['gone', 'old', 'new']],
  ])('%s', (_name, items, o, expected) => {
    expect(order(items, o)).toEqual(expected);
  });

  it('is antisymmetric over a mixed sample for every key and direction', () => {
    const items = [
      entry('a', { name: '图 2', size: 3, pinned: true, mtime: 4 }),
      entry('b', { name: '图 10', size: 3, mtime: 4, tags: ['Kavix/参考状态/候选'] }),
      entry('c', { name: 'abc', size: 0, width: 3, height: 2, duration: 2 }),
      entry('d', { name: 'abc', size: 9, btime: 7 }),
    ];
    const keys: SortKey[] = ['viewed', 'imported', 'modified', 'created', 'name', 'type', 'size', 'resolution', 'referenceStatus', 'duration'];
    for (const key of keys)
      for (const ascending of [true, false]) {
        const cmp = makeComparator(opts(key, ascending, { recent: ['c', 'a'] }));
        for (const x of items)
          for (const y of items) {
            expect(Math.sign(cmp(x, y)) + Math.sign(cmp(y, x))).toBe(0);
            if (x !== y) expect(cmp(x, y)).not.toBe(0);
          }
      }
  });
});

describe('sort state', () => {
  it.each<[string, SortKey, boolean, 'all' | 'recent' | 'trash', SortKey, boolean]>([
    ['entering the recent view picks viewed, newest first', 'name', true, 'recent', 'viewed', false],
    ['leaving the recent view returns to modified, descending', 'viewed', true, 'all', 'modified', false],
    ['other keys and directions stay', 'size', true, 'trash', 'size', true],
  ])('%s', (_name, key, ascending, view, nextKey, nextAscending) => {
    expect(sortAfterNavigation({ key, ascending }, view)).toEqual({ key: nextKey, ascending: nextAscending });
  });

  it('offers viewed only in the recent view', () => {
    expect(offeredSortKeys(true).map((s) => s.key)).toContain('viewed');
    expect(offeredSortKeys(false).map((s) => s.key)).not.toContain('viewed');
    expect(offeredSortKeys(false).map((s) => s.label)).toEqual(['添加时间', '修改时间', '创建时间', '名称', '格式', '文件大小', '分辨率', '参考状态', '时长']);
  });
});

describe('sortItems', () => {
  // Few values make long runs of equal keys; spread values make nearly all keys distinct.
  const samples: [string, number, (pick: <T>(list: T[]) => T, rand: () => number) => Partial<ItemListEntry>][] = [
    ['few values', 300, (pick) => ({
      size: pick([0, 1, 5, 5, 9]),
      width: pick([0, 10, 20]),
      height: pick([0, 10, 20]),
      mtime: pick([null, 0, 3, 7]),
      lastModified: pick([0, 2, 7]),
      modificationTime: pick([1, 2, 3]),
      btime: pick([null, 0, 4]),
      duration: pick([null, 0, 1.5, 3]),
    })],
    ['spread values', 2000, (pick, rand) => ({
      size: Math.floor(rand() * 2 ** 40),
      width: Math.floor(rand() * 5000),
      height: Math.floor(rand() * 5000),
      mtime: pick([null, -0, 1.7e12 + Math.floor(rand() * 1e9)]),
      lastModified: pick([0, 1.6e12 + rand() * 1e9]),
      modificationTime: 1.5e12 + Math.floor(rand() * 1e7),
      btime: pick([null, -0, 0, 1.4e12 + Math.floor(rand() * 1e9)]),
      duration: pick([null, -0, rand() * 600, -rand()]),
    })],
  ];
  // Forty sorts of up to 2000 items: on a shared, loaded machine this can outlast the default 5 s limit.
  it.each(samples)('orders random lists (%s) exactly as the pairwise comparator does, also when sorted again', (_, count, values) => {
    let seed = 5;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = <T,>(list: T[]) => list[Math.floor(rand() * list.length)];
    const names = ['图 2', '图 10', '图 02', 'abc', 'ABC', '猫', '爱', 'a b', ''];
    const items = Array.from({ length: count }, (_, i) =>
      entry(`id${Math.floor(rand() * 1000)}-${i}`, {
        name: pick(names),
        ext: pick(['png', 'JPG', 'jpg', '']),
        pinned: rand() < 0.2,
        ...values(pick, rand),
        tags: pick([[], ['Kavix/参考状态/候选'], ['Kavix/参考状态/待替换', 'x'], ['Kavix/参考状态/已选用']]),
      }),
    );
    const recent = items.filter(() => rand() < 0.3).map((i) => i.id);
    const keys: SortKey[] = ['viewed', 'imported', 'modified', 'created', 'name', 'type', 'size', 'resolution', 'referenceStatus', 'duration'];
    for (const key of keys)
      for (const ascending of [true, false])
        for (const recentView of [false, true]) {
          const o = opts(key, ascending, { recentView, recent });
          const expected = [...items].sort(makeComparator(o)).map((i) => i.id);
          expect(order(items, o)).toEqual(expected);
          // Already in order, and in order but for its last pair.
          const once = sortItems(items, o);
          expect(order(once, o)).toEqual(expected);
          const nearly = [...once.slice(0, -2), once[once.length - 1], once[once.length - 2]];
          expect(order(nearly, o)).toEqual(expected);
          // A subset re-uses what the first sort learned about names.
          const subset = items.filter((_, i) => i % 3 === 0);
          expect(order(subset, o)).toEqual([...subset].sort(makeComparator(o)).map((i) => i.id));
        }
  }, 60_000);
});
