// GIFs of every shape in the workspace viewer of the real program: each
// opens, plays, pauses and steps without a crash, the frame it shows when
// paused is the frame ImageMagick composes, and the page process grows by a
// bounded amount while it plays.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { encodeGif } from './lib/gif.mjs';
import { itemRecord, libraryRoot } from './lib/library.mjs';
import { openViewer, pageProcesses, press, residentMiB, sleep } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const KEY = { Escape: '\uE00C', Space: ' ' };
// From just before the GIF opens; a 1000 x 1000 frame is 4 MB.
const GROWTH_LIMIT_MIB = 100;

const PALETTE = [
  [20, 40, 200],
  [220, 30, 30],
  [30, 180, 60],
  [240, 210, 30],
  [250, 250, 250],
  [0, 0, 0],
];

const fill = (w, h, f) => {
  const out = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out[y * w + x] = f(x, y);
  return out;
};

// A patch in colour `c` whose every third pixel is see-through (index 5).
const patch = (left, top, c, disposal) => ({
  left,
  top,
  width: 16,
  height: 14,
  indices: fill(16, 14, (x, y) => ((x + y) % 3 === 0 ? 5 : c)),
  transparent: 5,
  delay: 10,
  disposal,
});

// Frames full size, with moving stripes.
const stripes = (w, h, frames, extra = {}) =>
  Array.from({ length: frames }, (_, f) => ({
    width: w,
    height: h,
    indices: fill(w, h, (x, y) => Math.floor((x + 2 * y + f * 16) / 48) % 5),
    delay: 5,
    ...extra,
  }));

const CASES = [
  { name: 'one frame', width: 120, height: 80, frames: [{ width: 120, height: 80, indices: fill(120, 80, () => 1) }] },
  {
    name: 'disposals 0 to 3 with transparency',
    width: 64,
    height: 48,
    // Patches away from the centre, over a ground frame: kept, cleared to
    // see-through, restored to the frame before, and unspecified.
    frames: [
      { width: 64, height: 48, indices: fill(64, 48, (x) => (x < 32 ? 0 : 4)), delay: 10, disposal: 0 },
      patch(4, 4, 1, 1),
      patch(44, 4, 2, 2),
      patch(4, 30, 3, 3),
      patch(44, 30, 1, 0),
      patch(24, 4, 2, 1),
    ],
  },
  { name: 'interlaced', width: 200, height: 150, frames: stripes(200, 150, 4, { interlaced: true }) },
  { name: '1000 x 1000, 60 frames', width: 1000, height: 1000, frames: stripes(1000, 1000, 60) },
];

// Every frame as ImageMagick composes it: RGBA rows.
function referenceFrames(file, c) {
  const raw = execFileSync('/usr/bin/convert', [file, '-coalesce', 'rgba:-'], { maxBuffer: 1 << 30 });
  const size = c.width * c.height * 4;
  assert.equal(raw.length, size * c.frames.length, `${c.name}: ImageMagick's frames`);
  return Array.from({ length: c.frames.length }, (_, i) => raw.subarray(i * size, (i + 1) * size));
}

// Points to compare: a grid, and the middle of every patch.
function samplePoints(c) {
  const points = [];
  for (let gy = 0; gy < 7; gy++) for (let gx = 0; gx < 9; gx++) points.push([Math.floor(((gx + 0.5) * c.width) / 9), Math.floor(((gy + 0.5) * c.height) / 7)]);
  for (const f of c.frames)
    if (f.width < c.width) for (const [dx, dy] of [[7, 6], [8, 6], [9, 7], [3, 3]]) points.push([f.left + dx, f.top + dy]);
  return points;
}

const page = {
  cards: `return document.querySelectorAll('.item-card').length;`,
  viewerOpen: `return !!document.querySelector('.viewer');`,
  // The stage's players and images, the canvas size, and the frame counter.
  player: `const stage = document.querySelector('.viewer-canvas');
    if (!stage) return null;
    const layers = [...stage.children].filter((e) => e.tagName === 'CANVAS' ||
      (e.tagName === 'IMG' && !e.classList.contains('viewer-thumbnail')));
    const canvas = layers.find((e) => e.tagName === 'CANVAS');
    return { layers: layers.length, size: canvas ? [canvas.width, canvas.height] : null,
      counter: document.querySelector('.viewer-gif-frame')?.textContent ?? null };`,
  pixels: `const canvas = document.querySelector('.viewer-canvas canvas');
    const ctx = canvas.getContext('2d');
    return arguments[0].map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));`,
};

const frameOf = (counter) => Number(counter.split('/')[0]) - 1;

describe('GIFs in the viewer', () => {
  let s;
  let pid;
  let pagePid;
  let root;
  const files = [];
  before(async () => {
    root = libraryRoot('gifs.library');
    fs.mkdirSync(path.join(root, 'images'), { recursive: true });
    fs.writeFileSync(
      path.join(root, 'metadata.json'),
      JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
    );
    CASES.forEach((c, i) => {
      const meta = { ...itemRecord(i + 1), name: `gif ${i + 1}`, ext: 'gif', width: c.width, height: c.height, tags: [], folders: [], isDeleted: false };
      const dir = path.join(root, 'images', `${meta.id}.info`);
      fs.mkdirSync(dir, { recursive: true });
      const bytes = encodeGif({ width: c.width, height: c.height, palette: PALETTE, frames: c.frames });
      const file = path.join(dir, `${meta.name}.gif`);
      fs.writeFileSync(file, bytes);
      meta.size = bytes.length;
      fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
      files.push({ id: meta.id, file });
    });
    s = await startSession({ args: ['--library', root] });
    pid = s.programPid();
    await waitFor('the grid', async () => (await s.execute(page.cards)) === CASES.length);
    [pagePid] = pageProcesses(pid);
  });
  after(() => s?.close());

  for (const [i, c] of CASES.entries()) {
    test(c.name, async () => {
      const { id, file } = files[i];
      const animated = c.frames.length > 1;
      const base = residentMiB(pagePid);
      let peak = base;
      const sample = () => {
        const now = residentMiB(pagePid);
        assert.notEqual(now, null, `${c.name}: the page process ended`);
        peak = Math.max(peak, now);
      };
      const sampler = setInterval(() => {
        const now = residentMiB(pagePid);
        if (now !== null) peak = Math.max(peak, now);
      }, 200);
      try {
        await openViewer(s, `.item-card[data-id="${id}"]`);
        let shown;
        try {
          await waitFor(`${c.name}: the player`, async () => {
            shown = await s.execute(page.player);
            return shown?.size?.[0] === c.width && (!animated || shown.counter !== null);
          }, 120_000);
        } catch (e) {
          assert.fail(`${e.message}; stage ${JSON.stringify(shown)}`);
        }
        assert.equal(shown.layers, 1, `${c.name}: ${JSON.stringify(shown)}`);
        sample();

        if (animated) {
          assert.match(shown.counter, new RegExp(`^\\d+/${c.frames.length}$`));
          // Plays: the frame moves on by itself.
          const first = shown.counter;
          await waitFor(`${c.name}: playing`, async () => (await s.execute(page.player)).counter !== first);
          // Pauses: the frame stays.
          await press(s, KEY.Space);
          await sleep(300);
          const paused = (await s.execute(page.player)).counter;
          await sleep(700);
          assert.equal((await s.execute(page.player)).counter, paused, `${c.name}: paused`);
          // Steps both ways, and shows the frame ImageMagick composes.
          const n = c.frames.length;
          const at = frameOf(paused);
          const stepTo = async (key, want, what) => {
            await press(s, key);
            let counter = null;
            try {
              await waitFor(`${c.name}: ${what}`, async () => {
                counter = (await s.execute(page.player)).counter;
                return frameOf(counter) === want;
              });
            } catch (e) {
              assert.fail(`${e.message}: frame ${counter}, wanted ${want + 1}/${n}`);
            }
          };
          // Steps clamp to the first and last frame (no wrap): start from a
          // frame that has a next one.
          let from = at;
          if (from === n - 1) {
            from = n - 2;
            await stepTo('[', from, 'a step back from the last frame');
          }
          await stepTo(']', from + 1, 'a step on');
          await stepTo('[', from, 'a step back');
          const back = Math.max(0, from - 1);
          await stepTo('[', back, 'another step back');
          const reference = referenceFrames(file, c)[back];
          const points = samplePoints(c);
          const got = await s.execute(page.pixels, points);
          points.forEach(([x, y], k) => {
            const o = (y * c.width + x) * 4;
            const want = Array.from(reference.subarray(o, o + 4));
            // A see-through pixel's colour is no part of the picture.
            const norm = (p) => (p[3] === 0 ? [0, 0, 0, 0] : p);
            assert.deepEqual(norm(got[k]), norm(want), `${c.name}: frame ${back + 1}, pixel (${x}, ${y})`);
          });
        } else {
          const [[r, g, b, a]] = await s.execute(page.pixels, [[c.width >> 1, c.height >> 1]]);
          assert.deepEqual([r, g, b, a], [...PALETTE[1], 255]);
          await sleep(1000);
        }
        sample();
        assert.deepEqual(pageProcesses(pid), [pagePid], `${c.name}: the page process lives on`);
        assert.ok(peak - base < GROWTH_LIMIT_MIB, `${c.name}: the page process grew ${Math.round(peak - base)} MiB`);
        await press(s, KEY.Escape);
        await waitFor('the viewer to close', async () => !(await s.execute(page.viewerOpen)));
      } finally {
        clearInterval(sampler);
      }
      assert.ok(!s.log.text.includes('page process of window'), s.log.text);
    });
  }
});
