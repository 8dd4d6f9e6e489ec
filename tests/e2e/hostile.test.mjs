// Hostile pictures in a library, in the real program: a JPEG XR file that
// crashes its codec and a progressive JPEG whose scans repeat thousands of
// times. The library browses as usual, the two items show placeholders, the
// other thumbnails load and the program stays up.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { itemId, itemRecord, makeLibrary } from './lib/library.mjs';
import { alive } from './lib/processes.mjs';
import { reloadPage, startSession, waitFor } from './lib/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.join(here, '..', 'media', 'data');
const CRASH = itemId(101);
const BOMB = itemId(102);
// None of the first six generated items is in the trash: all show in the grid.
const GOOD_COUNT = 6;

// The progressive JPEG with its last scan (SOS up to EOI) repeated `repeats` times.
function scanBomb(repeats) {
  const jpeg = fs.readFileSync(path.join(DATA, 'progressive.jpg'));
  const eoi = jpeg.length - 2;
  const lastScan = jpeg.lastIndexOf(Buffer.from([0xff, 0xda]), eoi);
  const scan = jpeg.subarray(lastScan, eoi);
  return Buffer.concat([jpeg.subarray(0, eoi), ...Array(repeats).fill(scan), Buffer.from([0xff, 0xd9])]);
}

function hostileItem(root, n, name, ext, bytes) {
  const meta = { ...itemRecord(n), name, ext, folders: [], tags: [], isDeleted: false };
  const dir = path.join(root, 'images', `${meta.id}.info`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.${ext}`), bytes);
  fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
}

let s;
let root;
before(async () => {
  root = makeLibrary({ name: '有害文件.library', count: GOOD_COUNT });
  hostileItem(root, 101, 'crash', 'jxr', fs.readFileSync(path.join(DATA, 'jxr-abort-false.jxr')));
  hostileItem(root, 102, 'bomb', 'jpg', scanBomb(5000));
  s = await startSession({ args: ['--library', root] });
  await s.execute(`localStorage.setItem('kavix.column-width', '100'); localStorage.setItem('kavix.layout', 'square');`);
  await reloadPage(s);
  await waitFor('the reloaded page', () => s.execute('return !!document.querySelector(".status-bar");'));
});
after(() => s?.close());

const cardStates = `return [...document.querySelectorAll('.item-card')].map((card) => ({
  id: card.dataset.id,
  loaded: !!card.querySelector('.item-card__thumb.is-loaded') && card.querySelector('.item-card__thumb').naturalWidth > 0,
  placeholder: card.querySelector('.media-placeholder')?.dataset.state ?? null,
}));`;

test('the crash file and the scan bomb show placeholders while the rest load', async () => {
  let last;
  try {
    await waitFor(
      'every card settled',
      async () => {
        last = await s.execute(cardStates);
        const settled = last.every((c) => c.loaded || c.placeholder === 'unavailable');
        return last.length === GOOD_COUNT + 2 && settled;
      },
      90_000,
    );
    const byId = Object.fromEntries(last.map((c) => [c.id, c]));
    assert.equal(byId[CRASH]?.placeholder, 'unavailable');
    assert.equal(byId[BOMB]?.placeholder, 'unavailable');
    const others = last.filter((c) => c.id !== CRASH && c.id !== BOMB);
    assert.ok(others.length > 0);
    assert.ok(others.every((c) => c.loaded), JSON.stringify(others));

    // The program is still up and still answers: a raster request for the
    // crash file is an error for that item only.
    assert.ok(alive(s.programPid()));
    const raster = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));`,
      `veduvazi://localhost/raster/${CRASH}`,
    );
    assert.equal(raster.status, 415, JSON.stringify(raster));
    assert.match(raster.body, /^系统无法解码 JPEG XR: .*图像数据无法解码/);
    assert.equal(await s.execute('return document.readyState;'), 'complete');
  } catch (e) {
    e.message += `\n--- cards ---\n${JSON.stringify(last)}\n--- driver and program output ---\n${s.log.text}`;
    throw e;
  }
});

