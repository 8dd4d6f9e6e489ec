import { describe, expect, it } from 'vitest';
import type { ItemListEntry } from '../../lib/types';
import { cardSubline, cardTooltip } from './ItemCard';

const entry = (over: Partial<ItemListEntry>): ItemListEntry => ({
  id: 'A', name: '海报', ext: 'png', width: 0, height: 0, size: 0, tags: [], folders: [], isDeleted: false, url: '',
  sourceImageUrl: null, annotation: '', modificationTime: 0, lastModified: 0, duration: null, noThumbnail: null,
  star: 0, pinned: false, btime: null, mtime: null, bpm: null, commentCount: 0, medium: null, palettes: [], ...over,
});

describe('card texts', () => {
  it.each<[string, Partial<ItemListEntry>, boolean, string]>([
    ['format and size', { width: 1920, height: 1080 }, false, 'PNG · 1920×1080'],
    ['no dimensions when one side is 0', { width: 1920, height: 0 }, false, 'PNG'],
    ['empty extension reads FILE', { ext: '' }, false, 'FILE'],
    ['duration rounded to seconds', { ext: 'gif', width: 10, height: 20, duration: 2.6 }, false, 'GIF · 10×20 · 3s'],
    ['zero duration left out', { duration: 0 }, false, 'PNG'],
    ['list rows add the file size', { size: 1536 }, true, 'PNG · 1.50 KB'],
    ['tiles never show the file size', { size: 1536 }, false, 'PNG'],
    ['list rows leave out a zero size', { size: 0 }, true, 'PNG'],
  ])('%s', (_name, over, list, text) => {
    expect(cardSubline(entry(over), list)).toBe(text);
  });

  it('builds the tooltip from name, format, size and the open hint', () => {
    expect(cardTooltip(entry({ width: 3, height: 4, ext: 'jpg' }))).toBe('海报\nJPG · 3×4\n双击打开');
    expect(cardTooltip(entry({ ext: '' }))).toBe('海报\nFILE\n双击打开');
  });
});
