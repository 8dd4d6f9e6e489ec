// Pure rules of the workspace's item operations: the patch flow's toasts,
// the tags that copying takes, and the global key map.
import type { ItemPatch, UpdateReport } from '../lib/commands';
import { formatCount, isReferenceStatusTag } from '../lib/helpers';
import type { LayoutMode } from '../lib/settings';
import type { LibraryView } from '../lib/types';

export function patchSuccessText(patch: ItemPatch, updated: number): string {
  const prefix = patch.isDeleted === true ? '已移到回收站' : patch.isDeleted === false ? '已恢复' : '已更新';
  return `${prefix} ${formatCount(updated)} 项素材`;
}

export function patchFailureText(failed: UpdateReport['failed']): string | null {
  if (failed.length === 0) return null;
  return `${formatCount(failed.length)} 项写入失败。${failed[0].error}`;
}

// Distinct tags in first-seen order, reference statuses left out.
export function tagsToCopy(items: readonly { tags: readonly string[] }[]): string[] {
  const seen = new Set<string>();
  for (const item of items) for (const t of item.tags) if (!isReferenceStatusTag(t)) seen.add(t);
  return [...seen];
}

export const copiedTagsText = (n: number) => `已复制 ${formatCount(n)} 个标签`;

export interface WorkspaceKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export interface WorkspaceKeyState {
  libraryOpen: boolean;
  visibleCount: number;
  selectedCount: number;
  view: LibraryView;
  folderId: string | null;
  tagClipboard: number;
  busy: boolean;
  writing: boolean;
  // The focus is inside a button, a link or a separator.
  onControl: boolean;
}

export type WorkspaceKeyEffect =
  | { type: 'focus-search' }
  | { type: 'layout'; mode: LayoutMode }
  | { type: 'navigate'; view: LibraryView }
  | { type: 'select-all' }
  | { type: 'copy-tags' }
  | { type: 'paste-tags' }
  | { type: 'clear-selection' }
  | { type: 'toggle-inspector' }
  | { type: 'trash' }
  | { type: 'remove-from-folder' }
  | { type: 'rename' }
  | { type: 'open' }
  // The key is taken (its default prevented) but does nothing now.
  | { type: 'none' };

const LAYOUT_KEYS: Record<string, LayoutMode> = { '1': 'masonry', '2': 'justified', '3': 'square', '4': 'list' };
const VIEW_KEYS: Record<string, LibraryView> = { '1': 'all', '2': 'unfiled', '3': 'untagged', '4': 'recent', '7': 'trash' };

// The first matching row wins; null leaves the key alone.
export function workspaceKeyEffect(e: WorkspaceKey, s: WorkspaceKeyState): WorkspaceKeyEffect | null {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const notTrash = s.view !== 'trash';
  if (k === '/' && !mod && !e.altKey) return { type: 'focus-search' };
  if (e.altKey && !mod && k in LAYOUT_KEYS) return { type: 'layout', mode: LAYOUT_KEYS[k] };
  if (mod && !e.altKey && !e.shiftKey && s.libraryOpen && k in VIEW_KEYS) return { type: 'navigate', view: VIEW_KEYS[k] };
  if (mod && !e.altKey && k === 'a' && s.visibleCount > 0) return { type: 'select-all' };
  const onSelection = !e.altKey && s.selectedCount > 0 && notTrash;
  if (mod && e.shiftKey && k === 'c' && onSelection) return e.repeat ? { type: 'none' } : { type: 'copy-tags' };
  if (mod && e.shiftKey && k === 'v' && onSelection)
    return e.repeat || s.tagClipboard === 0 ? { type: 'none' } : { type: 'paste-tags' };
  if (k === 'Escape' && !mod && !e.altKey) return { type: 'clear-selection' };
  if (k === 'i' && !mod && !e.altKey && s.libraryOpen) return { type: 'toggle-inspector' };
  if (k === 'Delete' && !mod && onSelection) {
    if (e.repeat) return { type: 'none' };
    if (!e.shiftKey) return { type: 'trash' };
    return s.folderId !== null ? { type: 'remove-from-folder' } : { type: 'none' };
  }
  if (k === 'F2' && !mod && !e.altKey && s.selectedCount === 1 && notTrash)
    return e.repeat || s.busy || s.writing ? { type: 'none' } : { type: 'rename' };
  if (k === 'Enter' && !mod && !e.altKey && s.selectedCount === 1 && !s.onControl) return { type: 'open' };
  return null;
}

// Escape and I leave the key's default alone.
export const keepsDefault = (effect: WorkspaceKeyEffect) => effect.type === 'clear-selection' || effect.type === 'toggle-inspector';
