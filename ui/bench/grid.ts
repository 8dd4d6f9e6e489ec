// Times the grid's pure work on 100,000 generated items: every layout, the
// band query of one scroll frame, the sort, the facet counts and the recent
// view. Each figure is set beside a floor measured in the same run.
import { buildVisibilityIndex, computeGridLayout, GRID_GAP, OVERSCAN, queryBand, type LayoutMode } from '../src/features/grid/layout';
import { facetCounts } from '../src/features/toolbar/facets';
import { sortItems } from '../src/features/toolbar/sort';
import { parseRecentList, RECENT_LIMIT } from '../src/lib/settings';
import type { ItemListEntry } from '../src/lib/types';
import { recentItems } from '../src/workspace/model';

const N = 100_000;

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const words = ['海报', '草图', 'logo', '参考', '纹理', 'UI', '插画', 'photo', '配色', '字体'];
const rand = rng(1);
const items: ItemListEntry[] = Array.from({ length: N }, (_, i) => ({
  id: `ID${i.toString(16).padStart(11, '0').toUpperCase()}`,
  name: `${words[i % words.length]} ${Math.floor(rand() * 5000)}`,
  ext: ['png', 'jpg', 'webp', 'gif', 'psd'][i % 5],
  width: rand() < 0.02 ? 0 : 200 + Math.floor(rand() * 5800),
  height: 200 + Math.floor(rand() * 5800),
  size: Math.floor(rand() * 2e7),
  tags: rand() < 0.3 ? [] : [words[i % 7], words[(i * 3) % 10]],
  folders: rand() < 0.5 ? [] : [`F${i % 40}`],
  isDeleted: false,
  url: '',
  sourceImageUrl: null,
  annotation: '',
  modificationTime: 1.7e12 + Math.floor(rand() * 1e10),
  lastModified: 1.7e12 + Math.floor(rand() * 1e10),
  duration: null,
  noThumbnail: null,
  star: 0,
  pinned: rand() < 0.01,
  btime: null,
  mtime: rand() < 0.5 ? null : 1.7e12 + Math.floor(rand() * 1e10),
  bpm: null,
  commentCount: 0,
  medium: null,
  palettes: [{ color: [Math.floor(rand() * 256), Math.floor(rand() * 256), Math.floor(rand() * 256)], ratio: 0.4 }],
}));

function median(f: () => unknown, runs = 15): number {
  for (let i = 0; i < 3; i++) f(); // warm-up: compile before timing
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    f();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(runs / 2)];
}

// Floor: read every item's size once, nothing placed.
let sink = 0;
const floor = median(() => {
  let s = 0;
  for (let i = 0; i < N; i++) s += items[i].width / (items[i].height || 1);
  sink += s;
});
console.log(`floor (read ${N} sizes): ${floor.toFixed(2)} ms`);

const bars: string[] = [];
let worst = 0;
for (const mode of ['masonry', 'justified', 'square', 'list'] as LayoutMode[]) {
  const ms = median(() => computeGridLayout(items, 1400, 280, GRID_GAP, mode));
  worst = Math.max(worst, ms);
  console.log(`layout ${mode}: ${ms.toFixed(2)} ms (${(ms / floor).toFixed(1)} × floor)`);
}
bars.push(`BAR ui_grid_layout_100k_ms ${worst.toFixed(2)} 50`);

const layout = computeGridLayout(items, 1400, 280, GRID_GAP, 'masonry');
const indexMs = median(() => buildVisibilityIndex(layout));
console.log(`visibility index: ${indexMs.toFixed(2)} ms`);
const index = buildVisibilityIndex(layout);
const frames = 2000;
let rendered = 0;
const bandMs =
  median(() => {
    for (let f = 0; f < frames; f++) {
      const top = (f / frames) * layout.height;
      rendered = queryBand(index, layout, top - OVERSCAN, top + 900 + OVERSCAN).length;
    }
  }, 5) / frames;
const bruteMs = median(() => {
  const top = layout.height / 2;
  let n = 0;
  for (let i = 0; i < layout.items.length; i++) if (layout.y[i] <= top + 1500 && layout.y[i] + layout.h[i] >= top - OVERSCAN) n++;
  return n;
});
console.log(`band query per frame: ${(bandMs * 1000).toFixed(1)} µs for ~${rendered} cards (full scan ${bruteMs.toFixed(2)} ms)`);
bars.push(`BAR ui_grid_band_query_vs_scan ${(bandMs / bruteMs).toFixed(4)} 0.25`);

for (const key of ['modified', 'name', 'type', 'duration'] as const) {
  const ms = median(() => sortItems(items, { key, ascending: false, recentView: false, recent: [] }), 5);
  console.log(`sort by ${key}: ${ms.toFixed(1)} ms`);
}
// A fresh list (new objects, as after a reload) pays for ranking the names once.
const fresh = () => items.map((it) => ({ ...it }));
const coldName = median(() => sortItems(fresh(), { key: 'name', ascending: true, recentView: false, recent: [] }), 3);
console.log(`sort by name, fresh list: ${coldName.toFixed(1)} ms`);
const facetsMs = median(() => facetCounts(items, { color: 'red' }), 5);
console.log(`facet counts: ${facetsMs.toFixed(1)} ms`);

// The recent view with a full recent list: what reruns each time an item is
// opened in that view (its base list, then the sort by viewing time).
// Both lists are parsed from JSON text as the page gets them; one recent id
// in ten is of an item no longer listed.
const listed: ItemListEntry[] = JSON.parse(JSON.stringify(items));
const stored = Array.from({ length: RECENT_LIMIT }, (_, i) => (i % 10 === 0 ? `GONE${i}` : items[(i * 7919) % N].id));
const recentIds = parseRecentList(JSON.stringify(stored));
const recentMs = median(
  () => sortItems(recentItems(listed, recentIds), { key: 'viewed', ascending: false, recentView: true, recent: recentIds }),
  3,
);
console.log(`recent view (${N} items, ${RECENT_LIMIT} recent ids): ${recentMs.toFixed(1)} ms`);
bars.push(`BAR ui_recent_view_100k_ms ${recentMs.toFixed(2)} 50`);

if (Number.isNaN(sink)) console.log('');
for (const b of bars) console.log(b);
