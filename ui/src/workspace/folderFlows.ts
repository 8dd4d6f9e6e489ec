// The workspace's folder and smart-folder flows, as plain functions over what
// they need, so their order and messages are tested without a page. A write
// that succeeded stands even when the refresh after it fails: that failure
// gets a toast of its own and the caller sees a success.
import { errorText } from '../lib/native';
import type { FolderRef, LibrarySummary, Rule, SmartFolder } from '../lib/types';
import type { MatchMode } from '../features/sidebar/smartFolderModel';
import { findSmartFolder } from './model';

export interface FolderFlowCommands {
  createFolder(name: string, expectedRoot: string): Promise<FolderRef>;
  createSmartFolder(name: string, matchMode: MatchMode, rules: Rule[], expectedRoot: string): Promise<FolderRef>;
  mutateSmartFolder(expectedRoot: string, id: string, expectedModified: number, mutation: Record<string, unknown>): Promise<FolderRef>;
}

export interface FolderFlowDeps {
  commands: FolderFlowCommands;
  summary(): LibrarySummary | null;
  // Busy: an open, a pack export or import; writing: an item write.
  busy(): boolean;
  writing(): boolean;
  generation(): number;
  currentFolderId(): string | null;
  currentSmartFolderId(): string | null;
  // Fetches the summary; answers it when it was put in place (same root).
  refreshSummary(): Promise<LibrarySummary | null>;
  reloadList(): void;
  clearQuery(): void;
  goAll(): void;
  goFolder(id: string): void;
  goSmartFolder(id: string): void;
  showSuccess(text: string): void;
  showError(text: string): void;
}

export const NO_LIBRARY_FOR_FOLDER = '请先打开素材库';
export const CREATE_SMART_STALE = '素材库已切换，请重新打开创建窗口';
export const SMART_NOT_WRITABLE = '素材库当前无法写入，请刷新后重试';
export const SMART_NOT_FOUND = '找不到规则文件夹，请刷新后重试';
export const CREATED_REFRESH_FAILED = '文件夹已创建。刷新侧栏失败：';
export const SAVED_REFRESH_FAILED = '规则文件夹已保存。刷新侧栏失败：';

async function finishCreation(deps: FolderFlowDeps, kind: 'folder' | 'smart', at: string, gen: number, created: FolderRef) {
  if (deps.generation() !== gen) return;
  let fresh: LibrarySummary | null;
  try {
    fresh = await deps.refreshSummary();
  } catch (e) {
    if (deps.generation() === gen) deps.showError(CREATED_REFRESH_FAILED + errorText(e));
    return;
  }
  if (deps.generation() !== gen || fresh === null || fresh.root !== at) return;
  deps.clearQuery();
  if (kind === 'folder') deps.goFolder(created.id);
  else deps.goSmartFolder(created.id);
  deps.showSuccess(`已创建${kind === 'folder' ? '文件夹' : '规则文件夹'} ${created.name}`);
}

export async function createFolderFlow(deps: FolderFlowDeps, name: string): Promise<void> {
  const at = deps.summary()?.root;
  if (!at || deps.busy()) throw new Error(NO_LIBRARY_FOR_FOLDER);
  const gen = deps.generation();
  const created = await deps.commands.createFolder(name, at);
  await finishCreation(deps, 'folder', at, gen, created);
}

// `editorRoot`: the library the editor was opened for.
export async function createSmartFolderFlow(
  deps: FolderFlowDeps,
  editorRoot: string | null,
  name: string,
  matchMode: MatchMode,
  rules: Rule[],
): Promise<void> {
  if (!editorRoot || editorRoot !== deps.summary()?.root || deps.busy()) throw new Error(CREATE_SMART_STALE);
  const gen = deps.generation();
  const created = await deps.commands.createSmartFolder(name, matchMode, rules, editorRoot);
  await finishCreation(deps, 'smart', editorRoot, gen, created);
}

// An update from the editor (`editorRoot` set) or a delete from the sidebar.
export async function changeSmartFolderFlow(
  deps: FolderFlowDeps,
  folder: SmartFolder,
  mutation: { kind: 'update'; name: string; groups?: unknown } | { kind: 'delete' },
  editorRoot?: string | null,
): Promise<void> {
  const at = deps.summary()?.root;
  const staleEditor = mutation.kind === 'update' && editorRoot !== at;
  if (!at || deps.busy() || deps.writing() || staleEditor) throw new Error(SMART_NOT_WRITABLE);
  const gen = deps.generation();
  const answer = await deps.commands.mutateSmartFolder(at, folder.id, folder.modificationTime, { ...mutation });
  if (deps.generation() !== gen) return;
  if (mutation.kind === 'delete' && deps.currentSmartFolderId() === folder.id) deps.goAll();
  deps.reloadList();
  deps.showSuccess(`已${mutation.kind === 'update' ? '更新' : '删除'}规则文件夹 ${answer.name}`);
  try {
    await deps.refreshSummary();
  } catch (e) {
    if (deps.generation() === gen) deps.showError(SAVED_REFRESH_FAILED + errorText(e));
  }
}

export async function deleteSmartFolderFlow(deps: FolderFlowDeps, id: string): Promise<void> {
  const folder = findSmartFolder(deps.summary()?.smartFolders, id);
  if (!folder) throw new Error(SMART_NOT_FOUND);
  await changeSmartFolderFlow(deps, folder, { kind: 'delete' });
}

// After a folder edit of the tree: the list first, so a failed summary
// refresh does not keep the list stale; that failure reaches the tree.
export async function folderChangedFlow(deps: FolderFlowDeps, deletedId: string | null): Promise<void> {
  if (deletedId !== null && deletedId === deps.currentFolderId()) deps.goAll();
  deps.reloadList();
  await deps.refreshSummary();
}
