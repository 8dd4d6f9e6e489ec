import { describe, expect, test } from 'vitest';
import {
  parseColumnWidth,
  parseInspectorVisible,
  parseLayoutMode,
  parsePreferences,
  parseRecentList,
  parseTheme,
  pushRecent,
  readPreferences,
  recentKey,
  writePreferences,
  type StorageLike,
} from './settings';

function memoryStorage(init: Record<string, string> = {}): StorageLike & { data: Map<string, string> } {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}

describe('stored values fall back to their defaults', () => {
  test.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['LIGHT', 'dark'],
    ['Light', 'dark'],
    ['', 'dark'],
    [null, 'dark'],
  ])('theme %j reads as %s', (stored, want) => {
    expect(parseTheme(stored)).toBe(want);
  });

  test.each([
    [null, { scrollBehavior: 'zoom' }],
    ['not json', { scrollBehavior: 'zoom' }],
    ['[1]', { scrollBehavior: 'zoom' }],
    ['"paging"', { scrollBehavior: 'zoom' }],
    ['{"scrollBehavior":"paging"}', { scrollBehavior: 'paging' }],
    ['{"scrollBehavior":"fly","other":1}', { scrollBehavior: 'zoom' }],
    ['{"scrollBehavior":"scroll","other":1}', { scrollBehavior: 'scroll' }],
  ])('preferences %j read as %j', (stored, want) => {
    expect(parsePreferences(stored)).toEqual(want);
  });

  test.each([
    ['justified', 'justified'],
    ['list', 'list'],
    ['grid', 'masonry'],
    [null, 'masonry'],
  ])('layout %j reads as %s', (stored, want) => {
    expect(parseLayoutMode(stored)).toBe(want);
  });

  test.each([
    [null, 280],
    ['', 280],
    ['abc', 280],
    ['99', 280],
    ['381', 280],
    ['Infinity', 280],
    ['100', 100],
    ['380', 380],
    ['234', 230],
    ['235', 240],
    ['199.9', 200],
  ])('column width %j reads as %d', (stored, want) => {
    expect(parseColumnWidth(stored)).toBe(want);
  });

  test.each([
    ['false', false],
    ['true', true],
    [null, true],
    ['FALSE', true],
  ])('inspector flag %j reads as %s', (stored, want) => {
    expect(parseInspectorVisible(stored)).toBe(want);
  });

  test.each([
    [null, []],
    ['{', []],
    ['{"a":1}', []],
    ['["a",1,null,"b",{"c":2}]', ['a', 'b']],
  ])('recent list %j reads as %j', (stored, want) => {
    expect(parseRecentList(stored)).toEqual(want);
  });

  test('a recent list longer than the limit is cut to its newest 5000', () => {
    const ids = Array.from({ length: 5003 }, (_, i) => `id${i}`);
    const list = parseRecentList(JSON.stringify(ids));
    expect(list.length).toBe(5000);
    expect(list[4999]).toBe('id4999');
  });
});

describe('writing settings', () => {
  test('a preferences patch drops unknown fields and keeps the patched value', () => {
    const storage = memoryStorage({ 'kavix.preferences': '{"scrollBehavior":"bad","legacy":true}' });
    expect(writePreferences({ scrollBehavior: 'paging' }, storage)).toEqual({ scrollBehavior: 'paging' });
    expect(JSON.parse(storage.data.get('kavix.preferences')!)).toEqual({ scrollBehavior: 'paging' });
    expect(readPreferences(storage)).toEqual({ scrollBehavior: 'paging' });
  });

  test('opening an item moves it to the front of that library recent list only', () => {
    const storage = memoryStorage({
      [recentKey('/a.library')]: '["x","y","z"]',
      [recentKey('/b.library')]: '["y"]',
    });
    expect(pushRecent('/a.library', 'z', storage)).toEqual(['z', 'x', 'y']);
    expect(pushRecent('/a.library', 'new', storage)).toEqual(['new', 'z', 'x', 'y']);
    expect(storage.data.get(recentKey('/b.library'))).toBe('["y"]');
  });

  test('a storage that refuses writes does not break the recent list', () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error('quota');
    };
    expect(pushRecent('/a.library', 'x', storage)).toEqual(['x']);
  });
});
