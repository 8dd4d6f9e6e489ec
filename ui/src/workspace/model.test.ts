import { describe, expect, test } from 'vitest';
import type { FacetFilters } from '../features/toolbar/facets';
import type { LibrarySummary, SmartFolder } from '../lib/types';
import {
  ALL_VIEW,
  batchAddedToast,
  captureAddedToast,
  folderCreatedToast,
  indexReadyEffect,
  listParamsOf,
  recentItems,
  reloadDelay,
  viewScope,
  workspaceTitle,
} from './model';
import { libraryLine, statusText } from './StatusBar';

describe('list parameters and the reload delay', () => {
  test.each([
    ['', null, 0],
    ['   ', null, 0],
    ['\t猫 ', '猫', 220],
    ['a b', 'a b', 220],
  ])('typed %j sends query %j and loads after %d ms', (typed, query, delay) => {
    const params = listParamsOf(ALL_VIEW, typed);
    expect(params.query).toBe(query);
    expect(reloadDelay(params)).toBe(delay);
  });
});

describe('view scope', () => {
  const params = listParamsOf({ view: 'all', folderId: 'F1', smartFolderId: null, tag: null }, ' x ');

  test('equal filters built in any key order give the same scope', () => {
    const a: FacetFilters = { type: 'png', color: 'red', tag: '猫' };
    const b: FacetFilters = { tag: '猫', color: 'red', type: 'png' };
    expect(viewScope('/r', params, a)).toBe(viewScope('/r', params, b));
  });

  test('an inactive facet left as undefined does not change the scope', () => {
    expect(viewScope('/r', params, { color: 'red', tag: undefined })).toBe(viewScope('/r', params, { color: 'red' }));
  });

  test('parameters built in another key order give the same scope', () => {
    const shuffled = { view: 'all', tag: null, query: 'x', smartFolderId: null, folderId: 'F1' } as const;
    expect(viewScope('/r', shuffled, {})).toBe(viewScope('/r', params, {}));
  });

  test.each([
    ['another root', viewScope('/s', params, {})],
    ['another folder', viewScope('/r', { ...params, folderId: 'F2' }, {})],
    ['another query', viewScope('/r', { ...params, query: 'y' }, {})],
    ['a facet', viewScope('/r', params, { shape: 'square' })],
  ])('%s gives another scope', (_name, other) => {
    expect(other).not.toBe(viewScope('/r', params, {}));
  });

  test('the scope is the JSON of root, parameters and filters', () => {
    expect(JSON.parse(viewScope('/r', params, { type: 'png', color: 'red' }))).toEqual([
      '/r',
      { folderId: 'F1', smartFolderId: null, tag: null, query: 'x', view: 'all' },
      { color: 'red', type: 'png' },
    ]);
  });
});

describe('title', () => {
  const names = new Map([['F1', '参考图']]);
  const smart: SmartFolder[] = [
    { id: 'S1', name: '外层', modificationTime: 1, children: [{ id: 'S2', name: '内层', modificationTime: 1, children: [] }] },
  ];
  test.each([
    [{ ...ALL_VIEW, folderId: 'F1' }, '参考图'],
    [{ ...ALL_VIEW, folderId: 'gone' }, '文件夹'],
    [{ ...ALL_VIEW, smartFolderId: 'S2' }, '内层'],
    [{ ...ALL_VIEW, smartFolderId: 'gone' }, '规则文件夹'],
    [{ ...ALL_VIEW, tag: '猫' }, '猫'],
    [{ ...ALL_VIEW, view: 'trash' as const }, '回收站'],
    [{ ...ALL_VIEW, view: 'recent' as const }, '最近使用'],
    [ALL_VIEW, '全部素材'],
  ])('%j is titled %s', (nav, want) => {
    expect(workspaceTitle(nav, names, smart)).toBe(want);
  });
});

describe('native events', () => {
  test.each([
    [{ name: '海报' }, '已收录 海报'],
    [{ name: '' }, '已收录到 Kavix'],
    [{}, '已收录到 Kavix'],
    [null, '已收录到 Kavix'],
  ])('capture %j toasts %s', (payload, want) => {
    expect(captureAddedToast(payload)).toBe(want);
  });

  test.each([
    [{ saved: 3, failed: 0 }, '批量收录 3 张'],
    [{ saved: 3, failed: 2 }, '批量收录 3 张，失败 2 张'],
    [{ failed: 1 }, '批量收录 0 张，失败 1 张'],
    [{}, '批量收录 0 张'],
  ])('batch %j toasts %s', (payload, want) => {
    expect(batchAddedToast(payload)).toBe(want);
  });

  test.each([
    [{ name: '灵感' }, '已建立文件夹 灵感'],
    [{ name: '' }, null],
    [{}, null],
  ])('folder created %j toasts %j', (payload, want) => {
    expect(folderCreatedToast(payload)).toBe(want);
  });

  test.each([
    ['changed, for the opened root', { root: '/a', changed: true }, '/a', { reload: true, refresh: true }],
    ['unchanged, for the opened root', { root: '/a', changed: false }, '/a', { reload: false, refresh: true }],
    ['for another root', { root: '/b', changed: true }, '/a', { reload: false, refresh: false }],
    ['while an open runs', { root: '/a', changed: true }, null, { reload: false, refresh: false }],
    ['with a changed flag that is not true', { root: '/a', changed: 'yes' }, '/a', { reload: false, refresh: true }],
  ])('index ready %s', (_name, payload, opened, want) => {
    expect(indexReadyEffect(payload, opened)).toEqual(want);
  });
});

describe('status bar', () => {
  const summary = {
    folders: [{ id: 'a', name: 'A', children: [{ id: 'b', name: 'B', children: [] }] }, { id: 'c', name: 'C', children: [] }],
    itemCount: 123456,
    totalSize: 1536,
    indexPending: true,
  } as unknown as LibrarySummary;

  test.each([
    [null, false, null],
    [null, true, '正在更新…'],
    [summary, true, '正在更新…'],
    [summary, false, '后台核对素材变更…'],
    [{ ...summary, indexPending: false }, false, '本地库就绪'],
  ])('state with summary %#', (s, loading, want) => {
    expect(statusText(s, loading)).toBe(want);
  });

  test('the library line counts top-level folders only and groups digits', () => {
    expect(libraryLine(summary)).toBe('2 个文件夹 · 123,456 项 · 1.50 KB');
    expect(libraryLine(null)).toBe('尚未打开素材库');
  });
});

describe('the recent view', () => {
  const items = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  test.each([
    { recent: ['d', 'a'], kept: ['a', 'd'] },
    { recent: ['x', 'c', 'y'], kept: ['c'] },
    { recent: [], kept: [] },
  ])('recent list $recent keeps $kept, in list order', ({ recent, kept }) => {
    expect(recentItems(items, recent).map((i) => i.id)).toEqual(kept);
  });

  // A full recent list over a large library: each recent id is read a fixed
  // number of times, not once per listed item.
  test('the recent list is read a bounded number of times, whatever the number of items', () => {
    const many = Array.from({ length: 2000 }, (_, i) => ({ id: `I${i}` }));
    const ids = Array.from({ length: 1000 }, (_, i) => `I${i * 3}`);
    let reads = 0;
    const recent = new Proxy(ids, {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
        return Reflect.get(target, key, receiver);
      },
    });
    expect(recentItems(many, recent)).toHaveLength(667);
    expect(reads).toBeLessThanOrEqual(2 * ids.length);
  });
});
