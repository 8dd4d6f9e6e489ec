// Saved filter presets, one list per library in local storage.
import { readText, STORAGE_KEYS, writeText, type StorageLike } from '../../lib/settings';
import { cleanFacetFilters, type FacetFilters } from './facets';

export const PRESET_LIMIT = 100;
export const PRESET_NAME_MAX = 60;

export const PRESET_DUPLICATE_MESSAGE = '已有同名筛选预设。';
export const PRESET_LIMIT_MESSAGE = `最多保存 ${PRESET_LIMIT} 个筛选预设。`;
export const PRESET_STORAGE_MESSAGE = '无法保存筛选，请检查本机应用存储。';

export interface FilterPreset {
  name: string;
  query: string;
  filters: FacetFilters;
  /** A star-rating condition from an older version that can no longer be applied. */
  legacyRating?: string;
}

export const presetsKey = (root: string) => STORAGE_KEYS.filterPresetsPrefix + root;

export function parsePresets(text: string | null): FilterPreset[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: FilterPreset[] = [];
  for (const raw of value.slice(0, PRESET_LIMIT)) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.name !== 'string' || r.name.trim() === '' || typeof r.query !== 'string') continue;
    const preset: FilterPreset = { name: r.name, query: r.query, filters: cleanFacetFilters(r.filters) };
    const rawFilters = typeof r.filters === 'object' && r.filters !== null ? (r.filters as Record<string, unknown>) : {};
    const legacy = r.legacyRating ?? rawFilters.rating;
    if (typeof legacy === 'string') preset.legacyRating = legacy;
    out.push(preset);
  }
  return out;
}

export const readPresets = (root: string, storage?: StorageLike | null) => parsePresets(readText(presetsKey(root), storage));

/** Writes the whole list; false when storage refused it. */
export function savePresets(root: string, presets: readonly FilterPreset[], storage?: StorageLike | null): boolean {
  return writeText(presetsKey(root), JSON.stringify(presets), storage);
}

export type AddPresetResult = { ok: true; presets: FilterPreset[] } | { ok: false; message: string | null };

/** Checks a new preset against the list; a blank name is ignored without a message. */
export function addPreset(
  presets: readonly FilterPreset[],
  name: string,
  query: string,
  filters: FacetFilters,
): AddPresetResult {
  const trimmed = name.trim();
  if (trimmed === '') return { ok: false, message: null };
  if (presets.some((p) => p.name.trim() === trimmed)) return { ok: false, message: PRESET_DUPLICATE_MESSAGE };
  if (presets.length >= PRESET_LIMIT) return { ok: false, message: PRESET_LIMIT_MESSAGE };
  return { ok: true, presets: [...presets, { name: trimmed, query: query.trim(), filters: { ...filters } }] };
}

export function removePreset(presets: readonly FilterPreset[], name: string): FilterPreset[] {
  return presets.filter((p) => p.name !== name);
}
