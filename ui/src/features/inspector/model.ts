// The inspector's rules: tag counts over the shown items, the shared
// reference status, the width store and the item form's save rule.
import type { ItemPatch } from '../../lib/commands';
import { isReferenceStatusTag, normalizeWebUrl, REFERENCE_STATUSES, referenceStatusOf, WEB_URL_MESSAGE } from '../../lib/helpers';

export const WIDTH_MIN = 220;
export const WIDTH_MAX = 420;
export const WIDTH_DEFAULT = 258;
export const WIDTH_KEY_STEP = 16;

export const clampWidth = (w: number) => Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, Math.round(w)));

export function parseInspectorWidth(text: string | null): number {
  const n = Number(text);
  if (text === null || text.trim() === '' || !Number.isFinite(n) || n === 0) return WIDTH_DEFAULT;
  return clampWidth(n);
}

export interface TagCount {
  tag: string;
  count: number;
  partial: boolean;
}

// Tags in order of first appearance, reference statuses left out.
export function tagCounts(items: readonly { tags: readonly string[] }[]): TagCount[] {
  const counts = new Map<string, number>();
  for (const item of items) {
    for (const tag of new Set(item.tags)) {
      if (isReferenceStatusTag(tag)) continue;
      counts.set(tag, (counts.get(tag) ?? 0) + 1);
    }
  }
  return [...counts].map(([tag, count]) => ({ tag, count, partial: count < items.length }));
}

export const MIXED_STATUS = 'mixed';

// The status all shown items share ('' for none), or MIXED_STATUS.
export function sharedStatus(items: readonly { tags: readonly string[] }[]): string {
  const values = new Set(items.map((i) => referenceStatusOf(i.tags)?.value ?? ''));
  return values.size === 1 ? [...values][0] : MIXED_STATUS;
}

export function statusPatch(value: string): ItemPatch {
  const status = REFERENCE_STATUSES.find((s) => s.value === value);
  return { removeTags: REFERENCE_STATUSES.map((s) => s.tag), addTags: status ? [status.tag] : [] };
}

export function canAddTag(text: string): boolean {
  const t = text.trim();
  return t !== '' && !isReferenceStatusTag(t);
}

export type Field = 'name' | 'annotation' | 'url';
export const FIELDS: readonly Field[] = ['name', 'annotation', 'url'];

export type FieldTexts = Partial<Record<Field, string>>;
export interface SavedPair {
  before: string;
  after: string;
}
export type SavedPairs = Partial<Record<Field, SavedPair>>;
export type Record3 = Record<Field, string>;

// The value just saved stays on screen until the record changes.
export function savedValue(record: Record3, pairs: SavedPairs, field: Field): string {
  const pair = pairs[field];
  return pair !== undefined && record[field] === pair.before ? pair.after : record[field];
}

export function dropStalePairs(record: Record3, pairs: SavedPairs): SavedPairs {
  const out: SavedPairs = {};
  for (const f of FIELDS) {
    const p = pairs[f];
    if (p !== undefined && p.before === record[f]) out[f] = p;
  }
  return out;
}

export type SaveDecision =
  | { type: 'error'; field: Field; message: string }
  | { type: 'nothing' }
  | { type: 'send'; patch: ItemPatch; sent: FieldTexts };

export const NAME_MESSAGE = '请输入素材名称';
export const NOT_SAVED_MESSAGE = '更改尚未保存，请重试';

export function decideSave(record: Record3, pairs: SavedPairs, pending: FieldTexts): SaveDecision {
  const sent: FieldTexts = {};
  for (const f of FIELDS) {
    const typed = pending[f];
    if (typed === undefined) continue;
    const value = f === 'annotation' ? typed : typed.trim();
    if (value !== savedValue(record, pairs, f)) sent[f] = value;
  }
  if (sent.name === '') return { type: 'error', field: 'name', message: NAME_MESSAGE };
  if (sent.url !== undefined && sent.url !== '' && normalizeWebUrl(sent.url) === null)
    return { type: 'error', field: 'url', message: WEB_URL_MESSAGE };
  if (Object.keys(sent).length === 0) return { type: 'nothing' };
  return { type: 'send', patch: { ...sent }, sent };
}
