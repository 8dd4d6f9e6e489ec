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

/**
 * Placed items, kept as parallel number arrays: a list of 100,000 entry
 * objects costs more in allocation and collection than the placing itself.
 * `x[i]`, `y[i]`, `w[i]`, `h[i]` belong to `items[i]`.
 */
export interface GridLayout<T extends LayoutItem = LayoutItem> {
  items: readonly T[];
  x: Float64Array;
  y: Float64Array;
  w: Float64Array;
  h: Float64Array;
  height: number;
  columns: number;
  columnWidth: number;
}

export function entryAt<T extends LayoutItem>(layout: GridLayout<T>, i: number): LayoutEntry<T> {
  return { item: layout.items[i], x: layout.x[i], y: layout.y[i], width: layout.w[i], height: layout.h[i] };
}

export function layoutEntries<T extends LayoutItem>(layout: GridLayout<T>): LayoutEntry<T>[] {
  return layout.items.map((_, i) => entryAt(layout, i));
}

/** Width over height; items without a usable size count as squares. */
export function aspectRatio(item: LayoutItem): number {
  const w = item.width;
  const h = item.height;
  return w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h) ? w / h : 1;
}

function emptyLayout<T extends LayoutItem>(): GridLayout<T> {
  const none = new Float64Array(0);
  return { items: [], x: none, y: none, w: none, h: none, height: 0, columns: 0, columnWidth: 0 };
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
  if (W === 0 || n === 0) return emptyLayout();
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  const w = new Float64Array(n);
  const h = new Float64Array(n);

  if (mode === 'list') {
    for (let i = 0; i < n; i++) {
      y[i] = LIST_ROW_PITCH * i;
      w[i] = W;
      h[i] = LIST_ROW_HEIGHT;
    }
    return { items, x, y, w, h, height: LIST_ROW_PITCH * n - (LIST_ROW_PITCH - LIST_ROW_HEIGHT), columns: 1, columnWidth: W };
  }
  if (mode === 'justified') return justifiedLayout(items, W, columnWidth, gap, x, y, w, h);

  const tile = Math.min(W, columnWidth);
  const k = Math.max(1, Math.floor((W + gap) / (tile + gap)));
  const heights = new Float64Array(k);
  const square = mode === 'square';
  for (let i = 0; i < n; i++) {
    let col = 0;
    let best = heights[0];
    for (let c = 1; c < k; c++) {
      if (heights[c] < best) {
        best = heights[c];
        col = c;
      }
    }
    const th = square ? tile : tile / aspectRatio(items[i]);
    x[i] = col * (tile + gap);
    y[i] = best;
    w[i] = tile;
    h[i] = th;
    heights[col] = best + th + gap;
  }
  let tallest = 0;
  for (let c = 0; c < k; c++) tallest = Math.max(tallest, heights[c]);
  return { items, x, y, w, h, height: Math.max(0, tallest - gap), columns: k, columnWidth: tile };
}

function justifiedLayout<T extends LayoutItem>(
  items: readonly T[],
  W: number,
  R: number,
  G: number,
  x: Float64Array,
  y: Float64Array,
  w: Float64Array,
  h: Float64Array,
): GridLayout<T> {
  const n = items.length;
  const ratios = new Float64Array(n);
  for (let i = 0; i < n; i++) ratios[i] = aspectRatio(items[i]);

  let rowStart = 0;
  let sum = 0;
  let top = 0;
  let columns = 0;
  const close = (end: number, rowHeight: number) => {
    let left = 0;
    for (let i = rowStart; i < end; i++) {
      const wd = rowHeight * ratios[i];
      x[i] = left;
      y[i] = top;
      w[i] = wd;
      h[i] = rowHeight;
      left += wd + G;
    }
    columns = Math.max(columns, end - rowStart);
    top += rowHeight + G;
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
  return { items, x, y, w, h, height: top - G, columns, columnWidth: R };
}

export const VISIBILITY_BUCKET = 64;

export interface VisibilityIndex {
  /** Per bucket: first entry index, last entry index, lowest bottom edge. */
  first: Int32Array;
  last: Int32Array;
  bottom: Float64Array;
}

export function buildVisibilityIndex(layout: GridLayout<LayoutItem>): VisibilityIndex {
  const n = layout.items.length;
  const buckets = Math.ceil(n / VISIBILITY_BUCKET);
  const first = new Int32Array(buckets);
  const last = new Int32Array(buckets);
  const bottom = new Float64Array(buckets);
  for (let b = 0; b < buckets; b++) {
    const start = b * VISIBILITY_BUCKET;
    const end = Math.min(n, start + VISIBILITY_BUCKET) - 1;
    let max = -Infinity;
    for (let i = start; i <= end; i++) max = Math.max(max, layout.y[i] + layout.h[i]);
    first[b] = start;
    last[b] = end;
    bottom[b] = max;
  }
  return { first, last, bottom };
}

/** Indices of the entries whose vertical extent meets [top, bottom], in entry order. */
export function queryBand(index: VisibilityIndex, layout: GridLayout<LayoutItem>, top: number, bottom: number): number[] {
  const { y, h } = layout;
  const out: number[] = [];
  for (let b = 0; b < index.first.length; b++) {
    if (y[index.first[b]] > bottom) break;
    if (index.bottom[b] < top) continue;
    for (let i = index.first[b]; i <= index.last[b]; i++) {
      if (y[i] > bottom) break;
      if (y[i] + h[i] >= top) out.push(i);
    }
  }
  return out;
}

// The web engine caps a box at 2^25 px; a million tiles exceed that. Past this
// height the canvas stays this tall and each scrolled pixel covers more layout.
export const MAX_CANVAS_HEIGHT = 16_000_000;

/** Layout pixels per scrolled pixel: 1 unless the layout is taller than the canvas may be. */
export function scrollScale(layoutHeight: number, clientHeight: number, cap = MAX_CANVAS_HEIGHT): number {
  if (layoutHeight <= cap || cap <= clientHeight) return 1;
  return (layoutHeight - clientHeight) / (cap - clientHeight);
}

/** Layout y at the top of the view for a view top in canvas pixels (negative inside the padding above). */
export function layoutTop(canvasTop: number, scale: number): number {
  return canvasTop > 0 ? canvasTop * scale : canvasTop;
}

export const OVERSCAN = 600;
export const THUMB_MARGIN = 120;

type Span = Pick<LayoutEntry, 'y' | 'height'>;

export function inViewport(e: Span, viewTop: number, viewBottom: number): boolean {
  return e.y + e.height > viewTop && e.y < viewBottom;
}

export function mayFetchThumb(e: Span, viewTop: number, viewBottom: number): boolean {
  return e.y + e.height > viewTop - THUMB_MARGIN && e.y < viewBottom + THUMB_MARGIN;
}

// "Nothing matches" is said only of an answer that really is empty, never
// while a load is on its way.
export function showsEmptyText(count: number, loading: boolean): boolean {
  return count === 0 && !loading;
}

// Cards are drawn this many pixels above their layout place, so that a
// scaled view still lands on screen.
export function drawShift(scrollTop: number, canvasOffset: number, scale: number): number {
  const canvasTop = scrollTop - canvasOffset;
  return layoutTop(canvasTop, scale) - canvasTop;
}
