// The page's settings in the web view's local storage, shared by all
// windows. Every read falls back to the default on absent or bad values.

export const STORAGE_KEYS = {
  theme: 'kavix.theme',
  preferences: 'kavix.preferences',
  lastLibrary: 'kavix.last-library',
  layout: 'kavix.layout',
  columnWidth: 'kavix.column-width',
  inspectorVisible: 'kavix.inspector-visible',
  inspectorWidth: 'kavix.inspector-width',
  sidebarWidth: 'kavix.sidebar-width',
  recentPrefix: 'kavix.recent:',
  filterPresetsPrefix: 'kavix.filter-presets:',
  composition: 'kavix.viewer.composition',
  compositionIntro: 'kavix.viewer.composition-intro',
  compositionStrength: 'kavix.viewer.composition-strength',
  customGuidesPrefix: 'kavix.viewer.custom-guides:',
} as const;

export const PREFERENCES_CHANGED_EVENT = 'kavix:preferences-changed';

export type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function defaultStorage(): StorageLike | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readText(key: string, storage = defaultStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Returns false when the value could not be stored (quota, no storage).
export function writeText(key: string, value: string, storage = defaultStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, storage = defaultStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Nothing to undo.
  }
}

// --- theme ---------------------------------------------------------------------

export type Theme = 'dark' | 'light';

export function parseTheme(text: string | null): Theme {
  return text === 'light' ? 'light' : 'dark';
}

export const readTheme = (storage = defaultStorage()) => parseTheme(readText(STORAGE_KEYS.theme, storage));

// --- viewer preferences ----------------------------------------------------------

export type ScrollBehavior = 'scroll' | 'paging' | 'zoom';
export const SCROLL_BEHAVIORS: readonly { value: ScrollBehavior; label: string }[] = [
  { value: 'scroll', label: '垂直滚动' },
  { value: 'paging', label: '左右翻页' },
  { value: 'zoom', label: '缩放图片' },
];

export interface Preferences {
  scrollBehavior: ScrollBehavior;
}

export const DEFAULT_PREFERENCES: Preferences = { scrollBehavior: 'zoom' };

export function parsePreferences(text: string | null): Preferences {
  if (text === null) return { ...DEFAULT_PREFERENCES };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return { ...DEFAULT_PREFERENCES };
  const s = (v as Record<string, unknown>).scrollBehavior;
  return { scrollBehavior: SCROLL_BEHAVIORS.some((b) => b.value === s) ? (s as ScrollBehavior) : 'zoom' };
}

export const readPreferences = (storage = defaultStorage()) =>
  parsePreferences(readText(STORAGE_KEYS.preferences, storage));

// Stores the merged preferences and tells this window; other windows learn
// of it through the storage event.
export function writePreferences(patch: Partial<Preferences>, storage = defaultStorage()): Preferences {
  const merged = parsePreferences(JSON.stringify({ ...readPreferences(storage), ...patch }));
  writeText(STORAGE_KEYS.preferences, JSON.stringify(merged), storage);
  if (typeof window !== 'undefined' && typeof CustomEvent !== 'undefined')
    window.dispatchEvent(new CustomEvent(PREFERENCES_CHANGED_EVENT, { detail: merged }));
  return merged;
}

// --- workspace layout --------------------------------------------------------------

export type LayoutMode = 'masonry' | 'justified' | 'square' | 'list';
export const LAYOUT_MODES: readonly LayoutMode[] = ['masonry', 'justified', 'square', 'list'];

export function parseLayoutMode(text: string | null): LayoutMode {
  return LAYOUT_MODES.includes(text as LayoutMode) ? (text as LayoutMode) : 'masonry';
}

export const COLUMN_WIDTH_MIN = 100;
export const COLUMN_WIDTH_MAX = 380;
export const COLUMN_WIDTH_DEFAULT = 280;

export function parseColumnWidth(text: string | null): number {
  if (text === null || text.trim() === '') return COLUMN_WIDTH_DEFAULT;
  const n = Number(text);
  if (!Number.isFinite(n) || n < COLUMN_WIDTH_MIN || n > COLUMN_WIDTH_MAX) return COLUMN_WIDTH_DEFAULT;
  return Math.round(n / 10) * 10;
}

export function parseInspectorVisible(text: string | null): boolean {
  return text !== 'false';
}

// --- per-library lists ---------------------------------------------------------------

export const RECENT_LIMIT = 5000;

export function parseRecentList(text: string | null): string[] {
  if (text === null) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === 'string').slice(0, RECENT_LIMIT);
}

export const recentKey = (root: string) => STORAGE_KEYS.recentPrefix + root;

export const readRecentList = (root: string, storage = defaultStorage()) =>
  parseRecentList(readText(recentKey(root), storage));

// Moves an opened item to the front; a failure to store is ignored.
export function pushRecent(root: string, id: string, storage = defaultStorage()): string[] {
  const list = [id, ...readRecentList(root, storage).filter((x) => x !== id)].slice(0, RECENT_LIMIT);
  writeText(recentKey(root), JSON.stringify(list), storage);
  return list;
}
