// The viewer's texts and paging over the host's list.
import type { ItemListEntry } from '../../lib/types';
import type { ItemKind } from './media';

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const optNum = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

// An item's `meta` read as a list entry: a detail's record carries the same
// keys with the same meanings, and anything missing takes its empty value.
export function entryOf(meta: Record<string, unknown>): ItemListEntry {
  return {
    id: text(meta.id),
    name: text(meta.name),
    ext: text(meta.ext),
    width: num(meta.width),
    height: num(meta.height),
    size: num(meta.size),
    tags: texts(meta.tags),
    folders: texts(meta.folders),
    isDeleted: meta.isDeleted === true,
    url: text(meta.url),
    sourceImageUrl: typeof meta.sourceImageUrl === 'string' ? meta.sourceImageUrl : null,
    annotation: text(meta.annotation),
    modificationTime: num(meta.modificationTime),
    lastModified: num(meta.lastModified),
    duration: optNum(meta.duration),
    noThumbnail: typeof meta.noThumbnail === 'boolean' ? meta.noThumbnail : null,
    star: num(meta.star),
    pinned: meta.pinned === true,
    btime: optNum(meta.btime),
    mtime: optNum(meta.mtime),
    bpm: optNum(meta.bpm),
    commentCount: num(meta.commentCount),
    medium: typeof meta.medium === 'string' ? meta.medium : null,
    palettes: Array.isArray(meta.palettes) ? (meta.palettes as ItemListEntry['palettes']) : [],
  };
}

// The neighbour's id, or null at either end and for an item not in the list.
export function neighbourId(items: readonly { id: string }[], id: string, step: -1 | 1): string | null {
  const at = items.findIndex((i) => i.id === id);
  if (at < 0) return null;
  return items[at + step]?.id ?? null;
}

export function positionText(index: number, length: number): string {
  return index < 0 ? '—' : `${index + 1} / ${length}`;
}

export function titleText(item: ItemListEntry, kind: ItemKind, size: { width: number; height: number }): string {
  if (kind === 'bookmark') return `${item.name} - ${item.url}`;
  let t = item.ext !== '' ? `${item.name}.${item.ext}` : item.name;
  if (kind !== 'model') t += ` (${size.width}×${size.height})`;
  return t;
}
