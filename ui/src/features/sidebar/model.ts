// What the sidebar derives from the library summary, and its width rules.
import type { IconName } from '../../lib/icons';
import type { Folder, LibrarySummary, LibraryView, SmartFolder } from '../../lib/types';
import { pageCollator } from '../toolbar/sort';

export const sidebarViews: readonly { key: LibraryView; label: string; icon: IconName; countKey: keyof LibrarySummary | null }[] = [
  { key: 'all', label: '全部素材', icon: 'grid', countKey: 'activeCount' },
  { key: 'unfiled', label: '未分类', icon: 'inbox', countKey: 'unfiledCount' },
  { key: 'untagged', label: '未加标签', icon: 'sliders', countKey: 'untaggedCount' },
  { key: 'recent', label: '最近使用', icon: 'refresh', countKey: null },
  { key: 'trash', label: '回收站', icon: 'trash', countKey: 'trashCount' },
];

export const folderGlyphs = {
  image: { label: '图片', path: 'M3 4H21V20H3ZM3 16 9 10 13 14 16 11 21 16M16 7h1' },
  camera: { label: '相机', path: 'M3 7h4l2-3h6l2 3h4v13H3ZM12 9a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7Z' },
  cube: { label: '立方体', path: 'M12 2.5 21 7.5v9l-9 5-9-5v-9ZM3 7.5l9 5 9-5m-9 5v9' },
  palette: {
    label: '色板',
    path: 'M12 3c-5 0-9 4-9 9s4 9 9 9h1.5c1.6 0 2.3-1.5 1.6-2.8-.5-1 .2-2 1.4-2H19c1.7 0 2-1.5 2-3C21 6 16 3 12 3Zm-4 7h.3m3.7-4h.3m4.2 4h.3',
  },
  star: { label: '星标', path: 'M12 2.5l2.9 6 6.6.9-4.8 4.6 1.1 6.5-5.8-3-5.8 3 1.1-6.5-4.8-4.6 6.6-.9Z' },
  film: { label: '影片', path: 'M3 4h18v16H3ZM7 4v16M17 4v16M3 9h4m-4 6h4m10-6h4m-4 6h4' },
} as const;

export type FolderGlyphKey = keyof typeof folderGlyphs;
export const GLYPH_PREFIX = 'kavix:';

export function readFolderColor(value: unknown): string | null {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}

export function readFolderGlyph(value: unknown): FolderGlyphKey | null {
  if (typeof value !== 'string' || !value.startsWith(GLYPH_PREFIX)) return null;
  const key = value.slice(GLYPH_PREFIX.length);
  return Object.prototype.hasOwnProperty.call(folderGlyphs, key) ? (key as FolderGlyphKey) : null;
}

export interface FolderNode {
  id: string;
  name: string;
  count: number;
  nestedCount: number;
  children: FolderNode[];
  color: string | null;
  glyph: FolderGlyphKey | null;
}

const asList = <T,>(v: readonly T[] | null | undefined): readonly T[] => (Array.isArray(v) ? v : []);

export function buildFolderNodes(folders: readonly Folder[] | undefined, counts: Record<string, number> | undefined): FolderNode[] {
  const table = counts ?? {};
  const build = (f: Folder): FolderNode => {
    const children = asList(f.children).map(build);
    const own = Object.prototype.hasOwnProperty.call(table, f.id) ? Number(table[f.id]) || 0 : 0;
    return {
      id: f.id,
      name: f.name,
      count: own,
      nestedCount: children.reduce((sum, c) => sum + c.count + c.nestedCount, 0),
      children,
      color: readFolderColor(f.iconColor),
      glyph: readFolderGlyph(f.icon),
    };
  };
  return asList(folders).map(build);
}

export function buildSmartFolderNodes(folders: readonly SmartFolder[] | undefined): FolderNode[] {
  const build = (f: SmartFolder): FolderNode => ({
    id: f.id,
    name: f.name,
    count: Number(f.imageCount) || 0,
    nestedCount: 0,
    children: asList(f.children).map(build),
    color: null,
    glyph: null,
  });
  return asList(folders).map(build);
}

export function findNode(nodes: readonly FolderNode[], id: string): FolderNode | null {
  for (const n of nodes) {
    if (n.id === id) return n;
    const inner = findNode(n.children, id);
    if (inner) return inner;
  }
  return null;
}

export interface QuickAccessRow {
  kind: 'folder' | 'smartFolder';
  node: FolderNode;
}

export function quickAccessRows(
  summary: Pick<LibrarySummary, 'quickAccess'> | null,
  folders: readonly FolderNode[],
  smartFolders: readonly FolderNode[],
): QuickAccessRow[] {
  const rows: QuickAccessRow[] = [];
  for (const entry of asList(summary?.quickAccess)) {
    if (!entry || typeof entry.id !== 'string') continue;
    const node =
      entry.type === 'folder' ? findNode(folders, entry.id) : entry.type === 'smartFolder' ? findNode(smartFolders, entry.id) : null;
    if (node) rows.push({ kind: entry.type as 'folder' | 'smartFolder', node });
  }
  return rows;
}

/** The last non-empty path component, back-slashes read as slashes; the whole path when there is none. */
export function libraryFolderName(root: string): string {
  const parts = root.replace(/\\/g, '/').split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : root;
}

// --- tags ----------------------------------------------------------------------------

export const TAG_PAGE = 100;

export function sortedTags(tagCounts: Record<string, number> | undefined): string[] {
  return Object.keys(tagCounts ?? {}).sort(pageCollator.compare);
}

export function matchingTags(sorted: readonly string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  return q === '' ? [...sorted] : sorted.filter((t) => t.toLowerCase().includes(q));
}

export function uniqueTags(tags: readonly unknown[] | undefined): string[] {
  return [...new Set(asList(tags).filter((t): t is string => typeof t === 'string'))];
}

// --- width ---------------------------------------------------------------------------

export const SIDEBAR_MIN = 168;
export const SIDEBAR_MAX = 440;
export const SIDEBAR_DEFAULT = 224;
export const SIDEBAR_KEY_STEP = 16;

export function maxSidebarWidth(innerWidth: number): number {
  return Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, Math.floor(0.35 * innerWidth)));
}

export function clampSidebarWidth(width: number, max = SIDEBAR_MAX): number {
  return Math.min(max, Math.max(SIDEBAR_MIN, Math.round(width)));
}

/** Width state from the stored text: missing, not a number or 0 give the default. */
export function storedSidebarWidth(text: string | null): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  return clampSidebarWidth(Number.isFinite(n) && n !== 0 ? n : SIDEBAR_DEFAULT);
}

/** New width for a key on the resize handle, or null for keys the handle leaves alone. */
export function widthForKey(key: string, effective: number, max: number): number | null {
  switch (key) {
    case 'ArrowLeft':
      return clampSidebarWidth(effective - SIDEBAR_KEY_STEP, max);
    case 'ArrowRight':
      return clampSidebarWidth(effective + SIDEBAR_KEY_STEP, max);
    case 'Home':
      return SIDEBAR_MIN;
    case 'End':
      return max;
    default:
      return null;
  }
}

/** Keeps a 200 × 216 px menu inside the window with 8 px to spare at the top and left. */
export function placeToolsMenu(x: number, y: number, innerWidth: number, innerHeight: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(x, innerWidth - 200)), top: Math.max(8, Math.min(y, innerHeight - 216)) };
}

// --- library tools menu -----------------------------------------------------------

export interface ToolEntry {
  label: string;
  icon: IconName;
  disabled: boolean;
  // Why the entry cannot be used; only for work the program does not offer yet.
  reason?: string;
  run?: () => void;
}

export interface ToolHandlers {
  onExportCurrent?: () => void;
  onExportAll?: () => void;
  onImportPack?: () => void;
  onManagePlugins?: () => void;
  onCapture?: () => void;
  onOpenPreferences?: () => void;
}

const toolRows: readonly { label: string; icon: IconName; handler: keyof ToolHandlers; needsLibrary: boolean }[] = [
  { label: '导出当前视图', icon: 'download', handler: 'onExportCurrent', needsLibrary: true },
  { label: '导出整个库', icon: 'download', handler: 'onExportAll', needsLibrary: true },
  { label: '导入 .kavix', icon: 'upload', handler: 'onImportPack', needsLibrary: false },
  { label: '插件管理', icon: 'plug', handler: 'onManagePlugins', needsLibrary: false },
  { label: '浏览器采集', icon: 'globe', handler: 'onCapture', needsLibrary: false },
  { label: '偏好设置', icon: 'sliders', handler: 'onOpenPreferences', needsLibrary: false },
];

// An entry whose handler the window does not give is shown disabled.
export function libraryTools(handlers: ToolHandlers, libraryOpen: boolean, busy: boolean): ToolEntry[] {
  return toolRows.map(({ label, icon, handler, needsLibrary }) => {
    const run = handlers[handler];
    if (!run) return { label, icon, disabled: true, reason: undefined };
    return { label, icon, disabled: busy || (needsLibrary && !libraryOpen), run };
  });
}
