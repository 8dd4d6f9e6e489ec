import { describe, expect, test } from 'vitest';
import {
  baseName,
  folderNameMap,
  formatBytes,
  formatCount,
  formatDateTime,
  formatDuration,
  normalizeWebUrl,
  referenceStatusOf,
  thumbnailUrl,
} from './helpers';
import type { Folder } from './types';

describe('formatters', () => {
  test.each([
    [0, '0 B'],
    [-5, '0 B'],
    [NaN, '0 B'],
    [Infinity, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [12.3 * 1024 * 1024, '12.3 MB'],
    [1048575, '1024 KB'],
    [1048576, '1.00 MB'],
    [256 * 1024 ** 3, '256 GB'],
    [3 * 1024 ** 5, '3072 TB'],
  ])('size %d is %s', (bytes, want) => {
    expect(formatBytes(bytes)).toBe(want);
  });

  test.each([
    [0, '—'],
    [null, '—'],
    [-1, '—'],
    [NaN, '—'],
    [5, '0:05'],
    [59.6, '1:00'],
    [3600, '60:00'],
    [4503, '75:03'],
  ])('duration %s is %s', (seconds, want) => {
    expect(formatDuration(seconds)).toBe(want);
  });

  test.each([
    [0, '—'],
    [undefined, '—'],
    [Infinity, '—'],
    [8.64e15 + 1, '—'],
    [new Date(2024, 4, 3, 14, 7).getTime(), '2024/05/03 14:07'],
  ])('time %s is %s', (ms, want) => {
    expect(formatDateTime(ms)).toBe(want);
  });

  test('counts use digit grouping', () => {
    expect(formatCount(1234567)).toBe('1,234,567');
  });
});

describe('paths and addresses', () => {
  test.each([
    ['C:\\a\\b.png', 'b.png'],
    ['/a/b.png/', 'b.png'],
    ['', ''],
    ['///', '///'],
    ['素材.library', '素材.library'],
  ])('base name of %j is %j', (path, want) => {
    expect(baseName(path)).toBe(want);
  });

  test.each([
    ['  HTTPS://Example.com ', 'https://example.com/'],
    ['http://a.b/c?d=1', 'http://a.b/c?d=1'],
    ['ftp://example.com', null],
    ['example.com', null],
    ['http://', null],
    ['', null],
    ['javascript:alert(1)', null],
  ])('web address %j normalises to %j', (text, want) => {
    expect(normalizeWebUrl(text)).toBe(want);
  });

  test.each([
    ['veduvazi://localhost', 'a b', undefined, 'veduvazi://localhost/thumb/a%20b?v=2'],
    ['veduvazi://localhost', 'K1', '/x/素材 库.library', 'veduvazi://localhost/thumb/K1?v=2&library=%2Fx%2F%E7%B4%A0%E6%9D%90%20%E5%BA%93.library'],
    ['b', 'a/b&c', '/r?&', 'b/thumb/a%2Fb%26c?v=2&library=%2Fr%3F%26'],
  ])('thumbnail of %s %j in %j', (base, id, root, want) => {
    expect(thumbnailUrl(base, id, root)).toBe(want);
  });
});

describe('folders and statuses', () => {
  const tree: Folder[] = [
    { id: 'a', name: 'A', children: [{ id: 'a1', name: 'A1', children: [{ id: 'dup', name: 'deep', children: [] }] }] },
    { id: 'dup', name: 'later', children: [] },
  ];

  test('folder names walk parents before children and a later id wins', () => {
    expect([...folderNameMap(tree)]).toEqual([
      ['a', 'A'],
      ['a1', 'A1'],
      ['dup', 'later'],
    ]);
  });

  test.each([
    [['Kavix/参考状态/待替换', 'Kavix/参考状态/候选'], 'candidate'],
    [['x', 'Kavix/参考状态/已选用'], 'selected'],
    [['Kavix/参考状态'], null],
    [[], null],
  ])('status of %j is %s', (tags, want) => {
    expect(referenceStatusOf(tags)?.value ?? null).toBe(want);
  });
});
