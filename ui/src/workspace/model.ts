// The workspace's pure rules: list parameters, the view scope, the reload
// delay, titles and the texts of native events.
import { FACET_KEYS, type FacetFilters } from '../features/toolbar/facets';
import type {
  BatchCaptureResult,
  CaptureFolderEntry,
  CaptureResult,
  Folder,
  LibraryView,
  ListParams,
  SmartFolder,
} from '../lib/types';

export interface Navigation {
  view: LibraryView;
  folderId: string | null;
  smartFolderId: string | null;
  tag: string | null;
}

export const ALL_VIEW: Navigation = { view: 'all', folderId: null, smartFolderId: null, tag: null };

export const VIEW_LABELS: Record<LibraryView, string> = {
  all: '全部素材',
  unfiled: '未分类',
  untagged: '未加标签',
  recent: '最近使用',
  trash: '回收站',
};

export function sameNavigation(a: Navigation, b: Navigation): boolean {
  return a.view === b.view && a.folderId === b.folderId && a.smartFolderId === b.smartFolderId && a.tag === b.tag;
}

// Keys always in this order, so equal parameters give equal texts.
export function listParamsOf(nav: Navigation, query: string): ListParams {
  const q = query.trim();
  return { folderId: nav.folderId, smartFolderId: nav.smartFolderId, tag: nav.tag, query: q === '' ? null : q, view: nav.view };
}

export const SEARCH_DELAY_MS = 220;

export function reloadDelay(params: ListParams): number {
  return params.query === null ? 0 : SEARCH_DELAY_MS;
}

// Facets in bar order, inactive ones left out: two filter objects that
// select the same items give the same text whatever order they were built in.
export function canonicalFilters(filters: FacetFilters): FacetFilters {
  const out: FacetFilters = {};
  for (const key of FACET_KEYS) {
    const v = filters[key];
    if (typeof v === 'string') out[key] = v;
  }
  return out;
}

export function viewScope(root: string | null, params: ListParams, filters: FacetFilters): string {
  const p = listParamsOf(
    { view: params.view, folderId: params.folderId, smartFolderId: params.smartFolderId, tag: params.tag },
    params.query ?? '',
  );
  return JSON.stringify([root, p, canonicalFilters(filters)]);
}

// The recent view's base list: the listed items whose id is in the recent
// list, in list order (the sort then orders them by when they were viewed).
// One set lookup per item: the list holds up to 5,000 ids.
export function recentItems<T extends { id: string }>(items: readonly T[], recent: readonly string[]): T[] {
  const ids = new Set(recent);
  return items.filter((i) => ids.has(i.id));
}

export function findSmartFolder(tree: readonly SmartFolder[] | undefined, id: string): SmartFolder | null {
  if (!Array.isArray(tree)) return null;
  for (const f of tree) {
    if (f.id === id) return f;
    const inner = findSmartFolder(f.children, id);
    if (inner) return inner;
  }
  return null;
}

export function workspaceTitle(
  nav: Navigation,
  folderNames: ReadonlyMap<string, string>,
  smartFolders: readonly SmartFolder[] | undefined,
): string {
  if (nav.folderId !== null) return folderNames.get(nav.folderId) ?? '文件夹';
  if (nav.smartFolderId !== null) return findSmartFolder(smartFolders, nav.smartFolderId)?.name ?? '规则文件夹';
  if (nav.tag !== null) return nav.tag;
  return VIEW_LABELS[nav.view];
}

// Folder names as [id, name] pairs, parents before children.
export function folderPairs(folders: readonly Folder[] | undefined): [string, string][] {
  const out = new Map<string, string>();
  const walk = (list: readonly Folder[] | undefined) => {
    if (!Array.isArray(list)) return;
    for (const f of list) {
      out.set(f.id, f.name);
      walk(f.children);
    }
  };
  walk(folders);
  return [...out];
}

// --- native events ---------------------------------------------------------------

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function captureAddedToast(payload: Partial<CaptureResult> | null | undefined): string {
  const name = typeof payload?.name === 'string' ? payload.name : '';
  return name === '' ? '已收录到 Kavix' : `已收录 ${name}`;
}

export function batchAddedToast(payload: Partial<BatchCaptureResult> | null | undefined): string {
  const saved = count(payload?.saved);
  const failed = count(payload?.failed);
  return failed === 0 ? `批量收录 ${saved} 张` : `批量收录 ${saved} 张，失败 ${failed} 张`;
}

export function folderCreatedToast(payload: Partial<CaptureFolderEntry> | null | undefined): string | null {
  const name = typeof payload?.name === 'string' ? payload.name : '';
  return name === '' ? null : `已建立文件夹 ${name}`;
}

// What an index-ready event asks of the workspace, given the root whose open
// completed last (none while an open runs).
export function indexReadyEffect(
  payload: { root?: unknown; changed?: unknown } | null | undefined,
  openedRoot: string | null,
): { reload: boolean; refresh: boolean } {
  const mine = openedRoot !== null && payload?.root === openedRoot;
  return { reload: mine && payload?.changed === true, refresh: mine };
}

// --- modal surfaces and the busy state ------------------------------------------

// Every surface that holds the keyboard while shown. The record type makes
// the workspace name each one, so a new surface cannot be left out.
export type ModalSurface =
  | 'viewer'
  | 'itemMenu'
  | 'itemDialog'
  | 'pluginManager'
  | 'capturePanel'
  | 'preferences'
  | 'smartFolderEditor';

export const anyModalShown = (shown: Readonly<Record<ModalSurface, boolean>>): boolean => Object.values(shown).some(Boolean);

// What runs in the workspace: an open, a pack export or import, an item write.
export interface WorkspaceActivity {
  opening: boolean;
  packRunning: boolean;
  writing: boolean;
}

// The one busy state the panels read. `busy` refuses item writes and folder
// creation; `occupied` (busy or writing) disables editing controls, F2 and
// smart-folder changes.
export interface BusyState {
  busy: boolean;
  writing: boolean;
  occupied: boolean;
}

export function busyState(a: WorkspaceActivity): BusyState {
  const busy = a.opening || a.packRunning;
  return { busy, writing: a.writing, occupied: busy || a.writing };
}
