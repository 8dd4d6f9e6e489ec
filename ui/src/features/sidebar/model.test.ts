import { describe, expect, it } from 'vitest';
import type { Folder, SmartFolder } from '../../lib/types';
import {
  buildFolderNodes,
  buildSmartFolderNodes,
  clampSidebarWidth,
  libraryFolderName,
  libraryTools,
  matchingTags,
  maxSidebarWidth,
  placeToolsMenu,
  quickAccessRows,
  readFolderColor,
  readFolderGlyph,
  sortedTags,
  storedSidebarWidth,
  widthForKey,
} from './model';

const folder = (id: string, children: Folder[] = [], extra: Partial<Folder> = {}): Folder => ({ id, name: `n-${id}`, children, ...extra });
const smart = (id: string, imageCount: number, children: SmartFolder[] = []): SmartFolder => ({
  id, name: `s-${id}`, modificationTime: 0, children, imageCount,
});

describe('folder nodes', () => {
  it('sums every descendant into the nested count', () => {
    const tree = [folder('p', [folder('c1'), folder('c2', [folder('g')]), folder('c3')])];
    const [p] = buildFolderNodes(tree, { p: 1, c1: 2, c3: 5, g: 4 });
    expect([p.count, p.nestedCount]).toEqual([1, 11]);
    expect(p.children.map((c) => [c.count, c.nestedCount])).toEqual([[2, 0], [0, 4], [5, 0]]);
  });

  it('counts nothing for missing maps and inherited names', () => {
    const [n] = buildFolderNodes([folder('constructor')], undefined);
    expect(n.count).toBe(0);
    expect(buildFolderNodes([folder('toString')], {})[0].count).toBe(0);
  });

  it('gives smart folders their counted images and never a nested count', () => {
    const [s] = buildSmartFolderNodes([smart('a', 3, [smart('b', 7)])]);
    expect([s.count, s.nestedCount, s.children[0].count]).toEqual([3, 0, 7]);
    expect([s.color, s.glyph]).toEqual([null, null]);
  });
});

describe('folder colour and glyph', () => {
  it.each<[unknown, string | null]>([
    ['#a1b2c3', '#a1b2c3'],
    ['#A1B2C3', '#A1B2C3'],
    ['#a1b2c3d', null],
    ['a1b2c3', null],
    ['#a1b2g3', null],
    [0xa1b2c3, null],
    [null, null],
  ])('colour %s', (value, expected) => {
    expect(readFolderColor(value)).toBe(expected);
  });

  it.each<[unknown, string | null]>([
    ['kavix:star', 'star'],
    ['kavix:film', 'film'],
    ['kavix:moon', null],
    ['star', null],
    ['kavix:', null],
    ['kavix:toString', null],
    ['kavix:__proto__', null],
    [42, null],
  ])('glyph %s', (value, expected) => {
    expect(readFolderGlyph(value)).toBe(expected);
  });

  it('reads them into folder nodes', () => {
    const [n] = buildFolderNodes([folder('a', [], { iconColor: '#ff0000', icon: 'kavix:cube' })], {});
    expect([n.color, n.glyph]).toEqual(['#ff0000', 'cube']);
  });
});

describe('quick access', () => {
  const folders = buildFolderNodes([folder('f1', [folder('f2')])], { f2: 9 });
  const smarts = buildSmartFolderNodes([smart('s1', 4)]);
  it('finds folders anywhere in their trees and skips unknown or missing entries', () => {
    const rows = quickAccessRows(
      { quickAccess: [
        { type: 'folder', id: 'f2' },
        { type: 'smartFolder', id: 'gone' },
        { type: 'tag', id: 'f1' },
        { type: 'smartFolder', id: 's1' },
        { type: 'folder', id: 's1' },
      ] },
      folders,
      smarts,
    );
    expect(rows.map((r) => [r.kind, r.node.id, r.node.count])).toEqual([['folder', 'f2', 9], ['smartFolder', 's1', 4]]);
  });
  it('is empty when its only smart folder was deleted', () => {
    expect(quickAccessRows({ quickAccess: [{ type: 'smartFolder', id: 'x' }] }, folders, smarts)).toEqual([]);
  });
});

describe('library name', () => {
  it.each([
    ['/home/u/Pics.library', 'Pics.library'],
    ['C:\\Users\\u\\Pics.library\\', 'Pics.library'],
    ['/', '/'],
    ['', ''],
  ])('%s', (root, name) => {
    expect(libraryFolderName(root)).toBe(name);
  });
});

describe('tags', () => {
  it('sorts with numeric zh-CN collation and filters case-insensitively', () => {
    const sorted = sortedTags({ 'Tag10': 1, 'tag2': 1, '猫': 1, 'Other': 1 });
    expect(sorted.indexOf('tag2')).toBeLessThan(sorted.indexOf('Tag10'));
    expect(matchingTags(sorted, '  TAG ')).toEqual(['tag2', 'Tag10']);
    expect(matchingTags(sorted, '')).toEqual(sorted);
  });
});

describe('width', () => {
  it.each([
    [400, 168],
    [2000, 440],
    [1000, 350],
  ])('window %d allows %d', (inner, max) => {
    expect(maxSidebarWidth(inner)).toBe(max);
  });

  it.each<[string | null, number]>([
    [null, 224],
    ['abc', 224],
    ['0', 224],
    ['', 224],
    ['500', 440],
    ['100', 168],
    ['300.6', 301],
  ])('stored %s starts at %d', (text, width) => {
    expect(storedSidebarWidth(text)).toBe(width);
  });

  it('narrows the effective width without changing the state', () => {
    const state = storedSidebarWidth('500');
    expect(clampSidebarWidth(state, maxSidebarWidth(1000))).toBe(350);
    expect(clampSidebarWidth(state, maxSidebarWidth(2000))).toBe(440);
  });

  it.each<[string, number, number, number | null]>([
    ['ArrowRight', 430, 440, 440],
    ['ArrowLeft', 430, 440, 414],
    ['ArrowLeft', 170, 440, 168],
    ['Home', 300, 440, 168],
    ['End', 300, 350, 350],
    ['Enter', 300, 440, null],
  ])('%s on %d (max %d)', (key, effective, max, result) => {
    expect(widthForKey(key, effective, max)).toBe(result);
  });
});

describe('tools menu placement', () => {
  it.each([
    [790, 590, 800, 600, 600, 384],
    [2, 3, 800, 600, 8, 8],
    [100, 120, 800, 600, 100, 120],
  ])('(%d, %d) in %d × %d', (x, y, w, h, left, top) => {
    expect(placeToolsMenu(x, y, w, h)).toEqual({ left, top });
  });
});

describe('library tools', () => {
  const run = () => undefined;
  const state = (entries: ReturnType<typeof libraryTools>) => entries.map((e) => [e.label, e.disabled, e.reason ?? null]);

  it('shows entries the window gives no handler for disabled, whatever else holds', () => {
    for (const [open, busy] of [[true, false], [false, false], [true, true]]) {
      expect(state(libraryTools({}, open, busy))).toEqual([
        ['导出当前视图', true, null],
        ['导出整个库', true, null],
        ['导入 .kavix', true, null],
        ['插件管理', true, null],
        ['浏览器采集', true, null],
        ['偏好设置', true, null],
      ]);
    }
  });

  it.each<[string, boolean, boolean, boolean[]]>([
    ['a library open and idle', true, false, [false, false, false, false, false, false]],
    ['no library: only the exports wait for one', false, false, [true, true, false, false, false, false]],
    ['busy: nothing', true, true, [true, true, true, true, true, true]],
  ])('offered work follows the library and busy state: %s', (_name, open, busy, disabled) => {
    const all = { onExportCurrent: run, onExportAll: run, onImportPack: run, onManagePlugins: run, onCapture: run, onOpenPreferences: run };
    const entries = libraryTools(all, open, busy);
    expect(entries.map((e) => e.disabled)).toEqual(disabled);
    expect(entries.every((e) => e.reason === undefined && e.run === run)).toBe(true);
  });

  it('offers exactly the entries whose handler is given', () => {
    const entries = libraryTools({ onCapture: run }, true, false);
    expect(entries.filter((e) => !e.disabled).map((e) => e.label)).toEqual(['浏览器采集']);
  });
});
