import { describe, expect, test } from 'vitest';
import { dropPlacement, isDragDistance, placeFolderMenu, subtreeIds } from './folderOps';
import type { FolderNode } from './model';

const node = (id: string, children: FolderNode[] = []): FolderNode => ({
  id,
  name: id,
  count: 0,
  nestedCount: 0,
  children,
  color: null,
  glyph: null,
});

describe('folder tree operations', () => {
  test.each([
    [0, 'before'],
    [26.9, 'before'],
    [27, 'inside'],
    [73, 'inside'],
    [73.1, 'after'],
    [100, 'after'],
  ])('a drop at %d %% of the row is %s', (percent, want) => {
    expect(dropPlacement(200 + percent, 200, 100)).toBe(want);
  });

  test.each([
    [3, 3.9, false],
    [3, 4, true],
    [5, 0, true],
    [0, -4.99, false],
  ])('a move of (%d, %d) starts a drag: %s', (dx, dy, want) => {
    expect(isDragDistance(dx, dy)).toBe(want);
  });

  test('a drag excludes the node and every descendant, nothing else', () => {
    const tree = node('a', [node('b', [node('c')]), node('d')]);
    expect([...subtreeIds(tree.children[0])].sort()).toEqual(['b', 'c']);
    expect([...subtreeIds(tree)].sort()).toEqual(['a', 'b', 'c', 'd']);
  });

  test('the menu stays inside the window', () => {
    expect(placeFolderMenu(1000, 700, false, 1024, 768)).toEqual({ left: 780, top: 548 });
    expect(placeFolderMenu(1000, 700, true, 1024, 768)).toEqual({ left: 780, top: 684 });
    expect(placeFolderMenu(-5, 2, false, 1024, 768)).toEqual({ left: 8, top: 8 });
  });
});
