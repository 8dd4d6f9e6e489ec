// Sort order of the visible list.
import { referenceStatusOf } from '../../lib/helpers';
import type { ItemListEntry, LibraryView } from '../../lib/types';

export type SortKey =
  | 'viewed'
  | 'imported'
  | 'modified'
  | 'created'
  | 'name'
  | 'type'
  | 'size'
  | 'resolution'
  | 'referenceStatus'
  | 'duration';

export const sortKeys: readonly { key: SortKey; label: string }[] = [
  { key: 'viewed', label: '查看时间' },
  { key: 'imported', label: '添加时间' },
  { key: 'modified', label: '修改时间' },
  { key: 'created', label: '创建时间' },
  { key: 'name', label: '名称' },
  { key: 'type', label: '格式' },
  { key: 'size', label: '文件大小' },
  { key: 'resolution', label: '分辨率' },
  { key: 'referenceStatus', label: '参考状态' },
  { key: 'duration', label: '时长' },
];

export const DEFAULT_SORT: SortKey = 'modified';

/** zh-CN order (pinyin for Chinese), digit runs compared by value. */
export const pageCollator = new Intl.Collator('zh-CN', { numeric: true });

export type SortableItem = Pick<
  ItemListEntry,
  | 'id'
  | 'name'
  | 'ext'
  | 'size'
  | 'width'
  | 'height'
  | 'tags'
  | 'pinned'
  | 'modificationTime'
  | 'lastModified'
  | 'mtime'
  | 'btime'
  | 'duration'
>;

export interface SortOptions {
  key: SortKey;
  ascending: boolean;
  /** The recent view is shown: pinned items do not lead. */
  recentView: boolean;
  /** Recent list, most recently opened first. */
  recent: readonly string[];
}

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function modifiedTime(item: SortableItem): number {
  return num(item.mtime) || num(item.lastModified) || num(item.modificationTime);
}

function createdTime(item: SortableItem): number {
  return num(item.btime) || num(item.modificationTime);
}

/** Number key of an item, or null for the keys compared as text. */
function numericKey(item: SortableItem, key: SortKey, recentRank: (id: string) => number): number | null {
  switch (key) {
    case 'viewed':
      return recentRank(item.id);
    case 'imported':
      return num(item.modificationTime);
    case 'modified':
      return modifiedTime(item);
    case 'created':
      return createdTime(item);
    case 'size':
      return num(item.size);
    case 'resolution':
      return num(item.width) * num(item.height);
    case 'duration':
      return num(item.duration);
    default:
      return null;
  }
}

function textKey(item: SortableItem, key: SortKey): string {
  if (key === 'name') return item.name ?? '';
  if (key === 'type') return item.ext ?? '';
  return referenceStatusOf(item.tags)?.label ?? '';
}

// A newer entry of the recent list ranks higher; ids not in it rank 0.
function recentRanker(recent: readonly string[]): (id: string) => number {
  const rank = new Map<string, number>();
  for (let i = recent.length - 1; i >= 0; i--) rank.set(recent[i], recent.length - i);
  return (id) => rank.get(id) ?? 0;
}

export function makeComparator(options: SortOptions): (a: SortableItem, b: SortableItem) => number {
  const rank = recentRanker(options.recent);
  const sign = options.ascending ? 1 : -1;
  const pinnedFirst = !options.recentView;
  return (a, b) => {
    if (pinnedFirst && Boolean(a.pinned) !== Boolean(b.pinned)) return a.pinned ? -1 : 1;
    const na = numericKey(a, options.key, rank);
    let c: number;
    if (na !== null) {
      const nb = numericKey(b, options.key, rank) as number;
      c = na < nb ? -1 : na > nb ? 1 : 0;
    } else {
      c = pageCollator.compare(textKey(a, options.key), textKey(b, options.key));
    }
    if (c !== 0) return sign * c;
    return pageCollator.compare(a.name ?? '', b.name ?? '') || pageCollator.compare(a.id, b.id);
  };
}

// Collation ranks of names, kept per item object: re-sorting the same list
// (another direction, a facet change) compares numbers instead of texts.
let nameRanks = new WeakMap<object, number>();

function rankTexts(texts: readonly string[]): Map<string, number> {
  const distinct = [...new Set(texts)].sort(pageCollator.compare);
  const ranks = new Map<string, number>();
  let rank = 0;
  distinct.forEach((t, i) => {
    // Texts the collator finds equal share a rank, so later ties still reach the ids.
    if (i > 0 && pageCollator.compare(distinct[i - 1], t) !== 0) rank++;
    ranks.set(t, rank);
  });
  return ranks;
}

function nameRankArray(items: readonly SortableItem[]): Float64Array {
  const out = new Float64Array(items.length);
  let complete = true;
  for (let i = 0; i < items.length && complete; i++) {
    const r = nameRanks.get(items[i]);
    if (r === undefined) complete = false;
    else out[i] = r;
  }
  if (complete) return out;
  const ranks = rankTexts(items.map((it) => it.name ?? ''));
  nameRanks = new WeakMap();
  items.forEach((it, i) => {
    out[i] = ranks.get(it.name ?? '') as number;
    nameRanks.set(it, out[i]);
  });
  return out;
}

/** The list in display order; the same order as sorting with `makeComparator`. */
export function sortItems<T extends SortableItem>(items: readonly T[], options: SortOptions): T[] {
  const n = items.length;
  const sign = options.ascending ? 1 : -1;
  const pinned = new Uint8Array(n);
  if (!options.recentView) for (let i = 0; i < n; i++) pinned[i] = items[i].pinned ? 1 : 0;

  let keys: Float64Array;
  let names: Float64Array | null = null;
  if (options.key === 'name') {
    keys = names = nameRankArray(items);
  } else if (options.key === 'type' || options.key === 'referenceStatus') {
    const texts = items.map((it) => textKey(it, options.key));
    const ranks = rankTexts(texts);
    keys = Float64Array.from(texts, (t) => ranks.get(t) as number);
  } else {
    const rank = recentRanker(options.recent);
    const key = options.key;
    keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = numericKey(items[i], key, rank) as number;
  }

  const distinct = distinctKeys(keys);
  // Many equal keys send most comparisons on to the names: rank those once instead.
  if (names === null && distinct !== null && distinct.length < n / 2) names = nameRankArray(items);

  const compare = (a: number, b: number) => {
    if (pinned[a] !== pinned[b]) return pinned[b] - pinned[a];
    if (keys[a] !== keys[b]) return keys[a] < keys[b] ? -sign : sign;
    const byName = names ? names[a] - names[b] : pageCollator.compare(items[a].name ?? '', items[b].name ?? '');
    return byName || pageCollator.compare(items[a].id, items[b].id);
  };
  // Lists arrive newest first, which is often already the order asked for.
  let sorted = true;
  for (let i = 1; i < n && sorted; i++) sorted = compare(i - 1, i) <= 0;
  if (sorted) return items.slice();
  if (distinct === null || n >= POSITION_SPAN) {
    const all = Array.from({ length: n }, (_, i) => i);
    all.sort(compare);
    return all.map((i) => items[i]);
  }
  const { positions, primary } = packedOrder(keys, distinct, pinned, sign);
  // Runs that share group and key go on by names and ids.
  for (let start = 0; start < n; ) {
    let end = start + 1;
    while (end < n && primary[end] === primary[start]) end++;
    if (end - start > 1) {
      const run = Array.from(positions.subarray(start, end)).sort(compare);
      positions.set(run, start);
    }
    start = end;
  }
  return Array.from(positions, (i) => items[i]);
}

/** The distinct keys in ascending order (-0 and 0 are one key), or null when a key is NaN. */
function distinctKeys(keys: Float64Array): Float64Array | null {
  const sorted = Float64Array.from(keys).sort();
  let m = 0;
  for (let i = 0; i < sorted.length; i++) {
    const k = sorted[i];
    if (Number.isNaN(k)) return null;
    if (m === 0 || k !== sorted[m - 1]) sorted[m++] = k;
  }
  return sorted.subarray(0, m);
}

// Positions below this fit beside a group and key rank in one exact double.
const POSITION_SPAN = 2 ** 21;

/**
 * Positions ordered by (pinned first, key in the asked direction), equal pairs
 * in position order, through one native sort of numbers instead of a compare
 * call per pair. `distinct` holds the keys' distinct values in ascending order.
 */
function packedOrder(keys: Float64Array, distinct: Float64Array, pinned: Uint8Array, sign: number) {
  const n = keys.length;
  const m = distinct.length;
  const packed = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const k = keys[i];
    let lo = 0;
    let hi = m - 1;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (distinct[mid] < k) lo = mid + 1;
      else hi = mid;
    }
    const rank = sign > 0 ? lo : m - 1 - lo;
    packed[i] = ((1 - pinned[i]) * m + rank) * POSITION_SPAN + i;
  }
  packed.sort();
  const positions = new Uint32Array(n);
  const primary = new Float64Array(n);
  for (let j = 0; j < n; j++) {
    const p = Math.floor(packed[j] / POSITION_SPAN);
    primary[j] = p;
    positions[j] = packed[j] - p * POSITION_SPAN;
  }
  return { positions, primary };
}

/** Sort key and direction after the view, folder, smart folder or tag changed. */
export function sortAfterNavigation(
  current: { key: SortKey; ascending: boolean },
  view: LibraryView,
): { key: SortKey; ascending: boolean } {
  if (view === 'recent') return { key: 'viewed', ascending: false };
  if (current.key === 'viewed') return { key: 'modified', ascending: false };
  return current;
}

/** Sort keys offered in the menu; "viewed" only in the recent view. */
export function offeredSortKeys(recentView: boolean) {
  return recentView ? sortKeys : sortKeys.filter((s) => s.key !== 'viewed');
}
