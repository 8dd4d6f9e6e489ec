// Pure parts of the folder tree's operations: drop placement, the ids a drag
// excludes, the menu's place and the colour table.
import type { FolderNode } from './model';

export const folderColors = [
  { name: '赤红', code: '#DF605C' },
  { name: '橙黄', code: '#E5A253' },
  { name: '金黄', code: '#D4BB60' },
  { name: '草绿', code: '#71A87B' },
  { name: '青色', code: '#5AA8AA' },
  { name: '蓝色', code: '#6B91C9' },
  { name: '紫色', code: '#A684C2' },
] as const;

export type DropPlacement = 'before' | 'after' | 'inside';

/** Where a drop lands within a row: the top and bottom 27 % order, the middle nests. */
export function dropPlacement(pointerY: number, rowTop: number, rowHeight: number): DropPlacement {
  const f = rowHeight > 0 ? (pointerY - rowTop) / rowHeight : 0.5;
  if (f < 0.27) return 'before';
  if (f > 0.73) return 'after';
  return 'inside';
}

/** A press turns into a drag once the pointer is 5 px or more away. */
export const DRAG_THRESHOLD = 5;
export const isDragDistance = (dx: number, dy: number) => Math.hypot(dx, dy) >= DRAG_THRESHOLD;

/** The node's id and the ids of all its descendants. */
export function subtreeIds(node: FolderNode): Set<string> {
  const out = new Set<string>();
  const walk = (n: FolderNode) => {
    out.add(n.id);
    n.children.forEach(walk);
  };
  walk(node);
  return out;
}

export function findNode(nodes: readonly FolderNode[], id: string): FolderNode | null {
  for (const n of nodes) {
    if (n.id === id) return n;
    const inner = findNode(n.children, id);
    if (inner) return inner;
  }
  return null;
}

export function placeFolderMenu(x: number, y: number, smart: boolean, width: number, height: number) {
  return {
    left: Math.max(8, Math.min(x, width - 244)),
    top: Math.max(8, Math.min(y, height - (smart ? 84 : 220))),
  };
}

export const deleteQuestion = (name: string) => `删除「${name}」？文件仍在素材库中，子文件夹将移动到上一级。`;
export const leftoverMessage = (count: number) => `已删除目录，${count} 个素材的旧关联仍待清理。`;
