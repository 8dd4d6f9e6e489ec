// Holding the viewer open in the real program: the four kinds of item it
// shows (a still JPEG, a PNG with transparency, an animated GIF and a
// model), what the stage must hold once one is shown, and the watch over
// the page process's memory and the media requests while it stays open.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { encodeGif } from './gif.mjs';
import { itemRecord, libraryRoot, pixelPng } from './library.mjs';
import { mediaRequests, residentMiB, sleep } from './pages.mjs';
import { waitFor } from './webdriver.mjs';

export const HOLD_MS = 20_000;
export const GROWTH_LIMIT_MIB = 100;
// Requests of the item's file (any kind but the thumbnail) per item shown.
export const FILE_REQUEST_LIMIT = 2;

const CUBE = `v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1
f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n`;

// A photograph-like JPEG, written by ImageMagick.
function jpeg(file, width, height) {
  execFileSync('/usr/bin/convert', ['-size', `${width}x${height}`, '-seed', '7', 'plasma:fractal', '-quality', '90', file]);
  return fs.readFileSync(file);
}

// Colour bands that move one step a frame, drawn over what the frame before left.
function bandsGif(width, height, frames) {
  const palette = [
    [230, 60, 50],
    [40, 160, 90],
    [50, 90, 220],
    [240, 200, 40],
  ];
  return encodeGif({
    width,
    height,
    palette,
    frames: Array.from({ length: frames }, (_, f) => {
      const indices = new Uint8Array(width * height);
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) indices[y * width + x] = Math.floor((x + y + f * 12) / 40) % palette.length;
      return { width, height, indices, delay: 4, disposal: 1 };
    }),
  });
}

// The kinds, each with its file; `check` names what a complete stage shows.
// The GIF comes last: a page that dies ends the session of the window.
export const KINDS = [
  { key: 'jpeg', ext: 'jpg', width: 1600, height: 1200, stage: 'image' },
  { key: 'png', ext: 'png', width: 1200, height: 900, stage: 'image' },
  { key: 'model', ext: 'obj', width: 0, height: 0, stage: 'model' },
  { key: 'gif', ext: 'gif', width: 480, height: 360, stage: 'gif' },
];

export function kindFile(kind, dir) {
  const file = path.join(dir, `${kind.key}.${kind.ext}`);
  if (kind.key === 'jpeg') jpeg(file, kind.width, kind.height);
  else if (kind.key === 'png')
    fs.writeFileSync(
      file,
      // A soft disc on a see-through ground.
      pixelPng(kind.width, kind.height, (x, y) => {
        const d = Math.hypot(x - kind.width / 2, y - kind.height / 2) / (kind.height / 2);
        return [(x * 255) / kind.width, (y * 255) / kind.height, 160, Math.max(0, Math.min(255, Math.round(255 * (1.2 - d))))];
      }),
    );
  else if (kind.key === 'gif') fs.writeFileSync(file, bandsGif(kind.width, kind.height, 24));
  else fs.writeFileSync(file, CUBE);
  return file;
}

// A library with one item of each kind: item n + 1 holds KINDS[n].
export function soakLibrary() {
  const root = libraryRoot('soak.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
  );
  const items = KINDS.map((kind, i) => {
    const meta = { ...itemRecord(i + 1), name: `soak ${kind.key}`, ext: kind.ext, width: kind.width, height: kind.height, tags: [], folders: [], isDeleted: false };
    const dir = path.join(root, 'images', `${meta.id}.info`);
    fs.mkdirSync(dir, { recursive: true });
    const file = kindFile(kind, dir);
    fs.renameSync(file, path.join(dir, `${meta.name}.${kind.ext}`));
    meta.size = fs.statSync(path.join(dir, `${meta.name}.${kind.ext}`)).size;
    fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
    return { kind, id: meta.id, name: meta.name };
  });
  return { root, items };
}

// What the stage holds: its picture layers (stage images, GIF players, model
// views; not the placeholder thumbnail nor the full-resolution overlay), and
// whether the one shown is complete at the file's own size.
const STAGE = `const [kind, width, height] = arguments;
  if (kind === 'model') {
    const views = document.querySelectorAll('.model-preview__canvas');
    return { layers: views.length, complete: views.length === 1 && !!document.querySelector('.model-preview__tools') };
  }
  const stage = document.querySelector('.viewer-canvas');
  if (!stage) return null;
  const layers = [...stage.children].filter((e) => e.tagName === 'CANVAS' ||
    (e.tagName === 'IMG' && !e.classList.contains('viewer-thumbnail') && !e.classList.contains('viewer-image--original')));
  const shown = layers[layers.length - 1];
  let complete = false;
  if (shown && shown.tagName === 'IMG') {
    complete = shown.complete && shown.naturalWidth === width && shown.naturalHeight === height &&
      (kind === 'gif' || shown.classList.contains('is-loaded'));
  } else if (shown) {
    if (shown.width === width && shown.height === height) {
      const px = shown.getContext('2d').getImageData(width >> 1, height >> 1, 1, 1).data;
      complete = px[3] === 255;
    }
  }
  return { layers: layers.length, complete };`;

export function stage(s, kind) {
  return s.execute(STAGE, kind.stage, kind.width, kind.height);
}

// Counts the picture layers added anywhere in the viewer from now on.
const WATCH_ADDS = `window.__soakAdds = 0;
  const root = document.querySelector('.viewer') ?? document.body;
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes)
      if (n.nodeType === 1) window.__soakAdds += (n.matches('img, canvas') ? 1 : 0) + n.querySelectorAll('img, canvas').length;
  }).observe(root, { childList: true, subtree: true });`;

export async function waitComplete(s, kind, what) {
  let last = null;
  try {
    // Loaded machines (the tests run four files at once) are slow to decode.
    await waitFor(
      `${what} complete`,
      async () => {
        last = await stage(s, kind);
        return last?.complete;
      },
      90_000,
    );
  } catch (e) {
    assert.fail(`${e.message}; stage ${JSON.stringify(last)}`);
  }
}

// Once the shown item is complete: counts the picture layers added to the
// viewer from then on.
export async function startWatch(s, kind, what) {
  await waitComplete(s, kind, what);
  await s.execute(WATCH_ADDS);
}

// Watches page processes for the hold: from one second on, each may grow by
// less than the limit. Answers {base, growth} in MiB per process.
export async function watchMemory(pids, whats) {
  await sleep(1000);
  const base = pids.map(residentMiB);
  const peak = [...base];
  const check = () =>
    pids.forEach((_, i) => assert.notEqual(peak[i], null, `${whats[i]}: the page process ended`));
  check();
  const end = Date.now() + HOLD_MS;
  while (Date.now() < end && peak.every((p, i) => p - base[i] < GROWTH_LIMIT_MIB)) {
    await sleep(1000);
    pids.forEach((pid, i) => {
      const now = residentMiB(pid);
      peak[i] = now === null ? null : Math.max(peak[i], now);
    });
    check();
  }
  return pids.map((_, i) => ({ base: Math.round(base[i]), growth: Math.round(peak[i] - base[i]) }));
}

// After the hold: the page process grew by less than the limit, the stage
// holds one complete layer and gained none, and the item's file was asked
// for at most twice since `logFrom` by the window labelled `window`.
export async function endWatch(s, { kind, id, window, logFrom, what, memory }) {
  const shown = await stage(s, kind);
  const adds = await s.execute('return window.__soakAdds;');
  const requests = mediaRequests(s, logFrom, window);
  const fileRequests = Object.entries(requests).filter(([p]) => p.endsWith(`/${id}`) && !p.startsWith('/thumb/'));
  const figures = { what, memory, stage: shown, adds, requests };
  assert.ok(memory.growth < GROWTH_LIMIT_MIB, `${what}: the page process grew ${JSON.stringify(figures)}`);
  assert.deepEqual(shown, { layers: 1, complete: true }, `${what}: the stage ${JSON.stringify(figures)}`);
  assert.equal(adds, 0, `${what}: layers added while held ${JSON.stringify(figures)}`);
  assert.ok(fileRequests.length > 0, `${what}: no request of the file was logged ${JSON.stringify(figures)}`);
  for (const [p, n] of fileRequests) assert.ok(n <= FILE_REQUEST_LIMIT, `${what}: ${p} asked for ${n} times ${JSON.stringify(figures)}`);
  return figures;
}

// Holds the one item shown in the session's current window.
export async function holdOpen(s, { kind, id, pid, window, logFrom, what }) {
  await startWatch(s, kind, what);
  const [memory] = await watchMemory([pid], [what]);
  return endWatch(s, { kind, id, window, logFrom, what, memory });
}
