// The program's commands with the exact names and argument objects the page
// sends. Every function rejects with the command's message text.
import { invoke } from './native';
import type { FolderRef, ItemDetail, ItemListEntry, LibrarySummary, ListParams, Rule } from './types';

export const openLibrary = (path: string) => invoke<LibrarySummary>('open_library', { path });

export const librarySummary = () => invoke<LibrarySummary>('library_summary');

export const listItems = (params: Partial<ListParams> | undefined, expectedRoot?: string) =>
  invoke<ItemListEntry[]>('list_items', { params: params ?? {}, expectedRoot });

export const getItem = (id: string, expectedRoot?: string) => invoke<ItemDetail>('get_item', { id, expectedRoot });

export interface ItemPatch {
  name?: string;
  annotation?: string;
  url?: string;
  tags?: string[];
  addTags?: string[];
  removeTags?: string[];
  folders?: string[];
  addFolders?: string[];
  removeFolders?: string[];
  pinned?: boolean;
  isDeleted?: boolean;
}

export interface UpdateReport {
  updated: string[];
  failed: { id: string; error: string }[];
}

export const updateItems = (expectedRoot: string, ids: string[], patch: ItemPatch) =>
  invoke<UpdateReport>('update_items', { expectedRoot, ids, patch });

// The page always creates at the top level: no parent is sent.
export const createFolder = (name: string, expectedRoot: string) =>
  invoke<FolderRef>('create_folder', { name, expectedRoot, parentId: undefined });

export interface FolderMutationResult {
  deletedId: string | null;
  failedAssociations: number;
}

export const mutateFolder = (expectedRoot: string, id: string, mutation: Record<string, unknown>) =>
  invoke<FolderMutationResult>('mutate_folder', { expectedRoot, id, mutation });

export const createSmartFolder = (name: string, matchMode: 'AND' | 'OR', rules: Rule[], expectedRoot: string) =>
  invoke<FolderRef>('create_smart_folder', { name, matchMode, rules, expectedRoot });

export const mutateSmartFolder = (
  expectedRoot: string,
  id: string,
  expectedModified: number,
  mutation: Record<string, unknown>,
) => invoke<FolderRef>('mutate_smart_folder', { expectedRoot, id, expectedModified, mutation });

export interface ExportReport {
  path: string;
  itemCount: number;
  bytes: number;
}

export const exportPack = (output: string, params: Partial<ListParams>, includeDeleted?: boolean, ids?: string[]) =>
  invoke<ExportReport>('export_pack', { output, params, includeDeleted, ids });

export interface ImportReport {
  path: string;
  itemCount: number;
  name: string;
}

export const importPack = (pack: string, parent: string) => invoke<ImportReport>('import_pack', { pack, parent });

// The program finds the item's file itself: the page never hands it a path.
export type ItemFileAction = 'system' | 'reveal' | 'copy';
export const openItemFile = (id: string, expectedRoot: string, action: ItemFileAction) =>
  invoke<null>('open_item_file', { id, expectedRoot, action });

export const openPreviewWindow = (id: string, library: string) =>
  invoke<null>('open_preview_window', { id, library });

export const initialLibrary = () => invoke<string | null>('initial_library');

export const protocolBase = () => invoke<string>('protocol_base');

export const pluginBase = () => invoke<string>('plugin_base');

export interface PluginInfo {
  id: string;
  name: string;
  version: string;
  description: string;
  author: string;
  main: string;
  capabilities: string[];
  permissions: string[];
}

export const listPlugins = () => invoke<PluginInfo[]>('list_plugins');
export const installPlugin = (path: string) => invoke<PluginInfo>('install_plugin', { path });
export const uninstallPlugin = (id: string) => invoke<null>('uninstall_plugin', { id });

export interface CaptureInfo {
  port: number;
  library: string | null;
  extensionDir: string | null;
}

export const captureInfo = () => invoke<CaptureInfo>('capture_info');

export const getLocalImage = (itemId?: string) =>
  invoke<ItemDetail>('get_local_image', itemId === undefined ? undefined : { itemId });

export const listLocalImages = () => invoke<string[]>('list_local_images');

export type DuplicateAction = 'keep_both' | 'keep_latest';

export const collectLocalImage = (
  libraryRoot: string,
  itemId: string,
  duplicate?: { id: string; action: DuplicateAction },
) =>
  invoke<unknown>('collect_local_image', {
    libraryRoot,
    itemId,
    duplicateId: duplicate?.id,
    duplicateAction: duplicate?.action,
  });
