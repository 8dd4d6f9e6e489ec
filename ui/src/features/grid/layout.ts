// Placement of the listed items on the grid canvas, and the bucketed index
// that answers "which entries meet this vertical band" without a full scan.

import type { LayoutMode } from '../../lib/settings';

export type { LayoutMode };

export const layoutModes: readonly { mode: LayoutMode; label: string }[] = [
  { mode: 'masonry', label: '瀑布流' },
  { mode: 'justified', label: '等高行' },
  { mode: 'square', label: '方形' },
  { mode: 'list', label: '列表' },
];

export const GRID_GAP = 12;
const LIST_ROW_HEIGHT = 62;
const LIST_ROW_PITCH = 66;

export interface LayoutItem {
  width: number;
  height: number;
}

export interface LayoutEntry<T extends LayoutItem = LayoutItem> {
  item: T;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GridLayout<T extends LayoutItem = LayoutItem> {
  entries: LayoutEntry<T>[];
  height: number;
  columns: number;
  columnWidth: number;
}

/** Width over height; items without a usable size count as squares. */
export function aspectRatio(item: LayoutItem): number {
  const w = item.width;
  const h = item.height;
  return w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h) ? w / h : 1;
}

export function computeGridLayout<T extends LayoutItem>(
  items: readonly T[],
  width: number,
  columnWidth: number,
  gap: number,
  mode: LayoutMode,
): GridLayout<T> {
  const W = Number.isFinite(width) ? Math.max(0, width) : 0;
  const n = items.length;
  if (W === 0 || n === 0) return { entries: [], height: 0, columns: 0, columnWidth: 0 };

  if (mode === 'list') {
    const entries = new Array<LayoutEntry<T>>(n);
    for (let i = 0; i < n; i++) {
      entries[i] = { item: items[i], x: 0, y: LIST_ROW_PITCH * i, width: W, height: LIST_ROW_HEIGHT };
    }
    return { entries, height: LIST_ROW_PITCH * n - (LIST_ROW_PITCH - LIST_ROW_HEIGHT), columns: 1, columnWidth: W };
  }
  if (mode === 'justified') return justifiedLayout(items, W, columnWidth, gap);

  const w = Math.min(W, columnWidth);
  const k = Math.max(1, Math.floor((W + gap) / (w + gap)));
  const heights = new Float64Array(k);
  const square = mode === 'square';
  const entries = new Array<LayoutEntry<T>>(n);
  for (let i = 0; i < n; i++) {
    const item = items[i];
    const h = square ? w : w / aspectRatio(item);
    let col = 0;
    let best = heights[0];
    for (let c = 1; c < k; c++) {
      if (heights[c] < best) {
        best = heights[c];
        col = c;
      }
    }
    entries[i] = { item, x: col * (w + gap), y: best, width: w, height: h };
    heights[col] = best + h + gap;
  }
  let tallest = 0;
  for (let c = 0; c < k; c++) tallest = Math.max(tallest, heights[c]);
  return { entries, height: Math.max(0, tallest - gap), columns: k, columnWidth: w };
}

function justifiedLayout<T extends LayoutItem>(items: readonly T[], W: number, R: number, G: number): GridLayout<T> {
  const n = items.length;
  const entries = new Array<LayoutEntry<T>>(n);
  const ratios = new Float64Array(n);
  for (let i = 0; i < n; i++) ratios[i] = aspectRatio(items[i]);

  let rowStart = 0;
  let sum = 0;
  let y = 0;
  let columns = 0;
  const close = (end: number, h: number) => {
    let x = 0;
    for (let i = rowStart; i < end; i++) {
      const wd = h * ratios[i];
      entries[i] = { item: items[i], x, y, width: wd, height: h };
      x += wd + G;
    }
    columns = Math.max(columns, end - rowStart);
    y += h + G;
    rowStart = end;
    sum = 0;
  };

  for (let i = 0; i < n; i++) {
    const a = ratios[i];
    const count = i - rowStart;
    if (count > 0) {
      const avail = W - G * count;
      const withD = avail / (sum + a);
      const withoutD = (avail + G) / sum;
      if (avail <= 0 || R - withD > withoutD - R) close(i, withoutD);
    }
    sum += a;
    const full = (W - G * (i - rowStart)) / sum;
    if (full <= R) close(i + 1, full);
  }
  if (rowStart < n) close(n, Math.min(R, (W - G * (n - 1 - rowStart)) / sum));
  return { entries, height: y - G, columns, columnWidth: R };
}

export const VISIBILITY_BUCKET = 64;

export interface VisibilityIndex {
  /** Per bucket: first entry index, last entry index, lowest bottom edge. */
  first: Int32Array;
  last: Int32Array;
  bottom: Float64Array;
}

export function buildVisibilityIndex(entries: readonly LayoutEntry<LayoutItem>[]): VisibilityIndex {
  const buckets = Math.ceil(entries.length / VISIBILITY_BUCKET);
  const first = new Int32Array(buckets);
  const last = new Int32Array(buckets);
  const bottom = new Float64Array(buckets);
  for (let b = 0; b < buckets; b++) {
    const start = b * VISIBILITY_BUCKET;
    const end = Math.min(entries.length, start + VISIBILITY_BUCKET) - 1;
    let max = -Infinity;
    for (let i = start; i <= end; i++) max = Math.max(max, entries[i].y + entries[i].height);
    first[b] = start;
    last[b] = end;
    bottom[b] = max;
  }
  return { first, last, bottom };
}

/** Indices of the entries whose vertical extent meets [top, bottom], in entry order. */
export function queryBand(
  index: VisibilityIndex,
  entries: readonly LayoutEntry<LayoutItem>[],
  top: number,
  bottom: number,
): number[] {
  const out: number[] = [];
  for (let b = 0; b < index.first.length; b++) {
    if (entries[index.first[b]].y > bottom) break;
    if (index.bottom[b] < top) continue;
    for (let i = index.first[b]; i <= index.last[b]; i++) {
      const e = entries[i];
      if (e.y > bottom) break;
      if (e.y + e.height >= top) out.push(i);
    }
  }
  return out;
}

export const OVERSCAN = 600;
export const THUMB_MARGIN = 120;

export function inViewport(e: LayoutEntry<LayoutItem>, viewTop: number, viewBottom: number): boolean {
  return e.y + e.height > viewTop && e.y < viewBottom;
}

export function mayFetchThumb(e: LayoutEntry<LayoutItem>, viewTop: number, viewBottom: number): boolean {
  return e.y + e.height > viewTop - THUMB_MARGIN && e.y < viewBottom + THUMB_MARGIN;
}
