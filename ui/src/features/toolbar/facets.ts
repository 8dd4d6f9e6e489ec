// The six facets of the filter bar: each item's values, the filter, and the
// counts that the selects show.
import { isReferenceStatusTag, REFERENCE_STATUSES, referenceStatusOf } from '../../lib/helpers';
import type { ItemListEntry } from '../../lib/types';
import { pageCollator } from './sort';

export type FacetKey = 'color' | 'tag' | 'folder' | 'shape' | 'referenceStatus' | 'type';

export const facetKeys: readonly { key: FacetKey; label: string }[] = [
  { key: 'color', label: '颜色' },
  { key: 'tag', label: '标签' },
  { key: 'folder', label: '文件夹' },
  { key: 'shape', label: '形状' },
  { key: 'referenceStatus', label: '参考状态' },
  { key: 'type', label: '类型' },
];

export const FACET_KEYS: readonly FacetKey[] = facetKeys.map((f) => f.key);

export type FacetFilters = Partial<Record<FacetKey, string>>;

export type ColourName =
  | 'red'
  | 'orange'
  | 'yellow'
  | 'green'
  | 'cyan'
  | 'blue'
  | 'purple'
  | 'pink'
  | 'black'
  | 'gray'
  | 'white';

export const colourLabels: Record<ColourName, string> = {
  red: '红色',
  orange: '橙色',
  yellow: '黄色',
  green: '绿色',
  cyan: '青色',
  blue: '蓝色',
  purple: '紫色',
  pink: '粉色',
  black: '黑色',
  gray: '灰色',
  white: '白色',
};

export type Shape = 'landscape' | 'portrait' | 'square' | 'panoramic-landscape' | 'panoramic-portrait';

export const shapeLabels: Record<Shape, string> = {
  landscape: '横图',
  portrait: '竖图',
  square: '方图',
  'panoramic-landscape': '超宽图',
  'panoramic-portrait': '长图',
};

export function colourName(r: number, g: number, b: number): ColourName {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const delta = max - min;
  if (max < 32) return 'black';
  if (delta < 26 || delta / max < 0.14) return min >= 220 ? 'white' : 'gray';
  let hue: number;
  if (max === r) hue = (60 * (g - b)) / delta;
  else if (max === g) hue = 60 * (2 + (b - r) / delta);
  else hue = 60 * (4 + (r - g) / delta);
  hue = (hue + 360) % 360;
  if (hue < 15 || hue >= 345) return 'red';
  if (hue < 46) return 'orange';
  if (hue < 68) return 'yellow';
  if (hue < 161) return 'green';
  if (hue < 195) return 'cyan';
  if (hue < 257) return 'blue';
  if (hue < 295) return 'purple';
  return 'pink';
}

export function shapeOf(w: number, h: number): Shape | null {
  if (!(w > 0) || !(h > 0)) return null;
  if (w === h) return 'square';
  if (w > h) return w / h >= 2.5 ? 'panoramic-landscape' : 'landscape';
  return h / w >= 2.5 ? 'panoramic-portrait' : 'portrait';
}

export type FacetItem = Pick<ItemListEntry, 'palettes' | 'tags' | 'folders' | 'width' | 'height' | 'ext'>;

/** The values an item has for one facet (may repeat; may be empty). */
export function facetValues(item: FacetItem, facet: FacetKey): string[] {
  switch (facet) {
    case 'color': {
      const out: string[] = [];
      for (const p of item.palettes ?? []) {
        const c = p?.color;
        if (Array.isArray(c) && c.length >= 3) out.push(colourName(Number(c[0]), Number(c[1]), Number(c[2])));
      }
      return out;
    }
    case 'tag':
      return (item.tags ?? []).filter((t) => !isReferenceStatusTag(t));
    case 'folder':
      return [...(item.folders ?? [])];
    case 'shape': {
      const s = shapeOf(item.width, item.height);
      return s ? [s] : [];
    }
    case 'referenceStatus':
      return [referenceStatusOf(item.tags)?.value ?? 'unset'];
    case 'type': {
      const ext = (item.ext ?? '').toLowerCase();
      return ext ? [ext] : [];
    }
  }
}

export function facetValueLabel(facet: FacetKey, value: string, folderNames: ReadonlyMap<string, string>): string {
  switch (facet) {
    case 'color':
      return colourLabels[value as ColourName] ?? value;
    case 'shape':
      return shapeLabels[value as Shape] ?? value;
    case 'folder':
      return folderNames.get(value) ?? value;
    case 'referenceStatus':
      return value === 'unset' ? '未设置' : (REFERENCE_STATUSES.find((s) => s.value === value)?.label ?? value);
    case 'type':
      return value.toUpperCase();
    case 'tag':
      return value;
  }
}

function activeFacets(filters: FacetFilters): [FacetKey, string][] {
  return FACET_KEYS.flatMap((k) => (typeof filters[k] === 'string' ? [[k, filters[k] as string] as [FacetKey, string]] : []));
}

export function applyFacetFilters<T extends FacetItem>(items: readonly T[], filters: FacetFilters): T[] {
  const active = activeFacets(filters);
  if (active.length === 0) return items as T[];
  return items.filter((item) => active.every(([k, v]) => facetValues(item, k).includes(v)));
}

export type FacetCounts = Record<FacetKey, Map<string, number>>;

function bump(map: Map<string, number>, value: string) {
  map.set(value, (map.get(value) ?? 0) + 1);
}

const COLOUR_BITS = new Map(Object.keys(colourLabels).map((name, i) => [name, 1 << i]));

// Counts each distinct value of one facet once for `item`: the values of
// facetValues, without building lists (this runs for every item of a list).
function countFacet(map: Map<string, number>, item: FacetItem, facet: FacetKey) {
  switch (facet) {
    case 'color': {
      let seen = 0;
      for (const p of item.palettes ?? []) {
        const c = p?.color;
        if (!Array.isArray(c) || c.length < 3) continue;
        const name = colourName(Number(c[0]), Number(c[1]), Number(c[2]));
        const bit = COLOUR_BITS.get(name) ?? 0;
        if ((seen & bit) === 0) {
          seen |= bit;
          bump(map, name);
        }
      }
      return;
    }
    case 'tag':
    case 'folder': {
      const values = (facet === 'tag' ? item.tags : item.folders) ?? [];
      for (let i = 0; i < values.length; i += 1) {
        const v = values[i];
        if (v === '' || values.indexOf(v) !== i || (facet === 'tag' && isReferenceStatusTag(v))) continue;
        bump(map, v);
      }
      return;
    }
    case 'shape': {
      const shape = shapeOf(item.width, item.height);
      if (shape) bump(map, shape);
      return;
    }
    case 'referenceStatus':
      bump(map, referenceStatusOf(item.tags)?.value ?? 'unset');
      return;
    case 'type': {
      const ext = (item.ext ?? '').toLowerCase();
      if (ext) bump(map, ext);
      return;
    }
  }
}

/** Per facet, the counts over the items that pass every other active facet. */
export function facetCounts(items: readonly FacetItem[], filters: FacetFilters): FacetCounts {
  const counts = Object.fromEntries(FACET_KEYS.map((k) => [k, new Map<string, number>()])) as FacetCounts;
  const active = activeFacets(filters);
  for (const item of items) {
    let failed: FacetKey | null = null;
    let failures = 0;
    for (const [k, v] of active) {
      if (!facetValues(item, k).includes(v)) {
        failed = k;
        if (++failures > 1) break;
      }
    }
    if (failures > 1) continue;
    if (failed !== null) countFacet(counts[failed], item, failed);
    else for (const k of FACET_KEYS) countFacet(counts[k], item, k);
  }
  return counts;
}

export interface FacetOption {
  value: string;
  label: string;
  count: number;
}

/** Options of one facet's select, sorted by label; a selected value without a count shows 0. */
export function facetOptions(
  facet: FacetKey,
  counts: ReadonlyMap<string, number>,
  selected: string | undefined,
  folderNames: ReadonlyMap<string, string>,
): FacetOption[] {
  const options = [...counts].map(([value, count]) => ({ value, count, label: facetValueLabel(facet, value, folderNames) }));
  if (selected !== undefined && !counts.has(selected))
    options.push({ value: selected, count: 0, label: facetValueLabel(facet, selected, folderNames) });
  return options.sort((a, b) => pageCollator.compare(a.label, b.label));
}

export function hasActiveFacet(filters: FacetFilters): boolean {
  return activeFacets(filters).length > 0;
}

/** Keeps only the six facet keys whose values are non-empty texts. */
export function cleanFacetFilters(value: unknown): FacetFilters {
  const out: FacetFilters = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  for (const k of FACET_KEYS) {
    const v = (value as Record<string, unknown>)[k];
    if (typeof v === 'string' && v !== '') out[k] = v;
  }
  return out;
}
