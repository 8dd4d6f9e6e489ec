// The viewer on a 24-megapixel JPEG in the real program: from the open to
// the first paint at full resolution for the display, beside the time the
// engine takes to show the same file in a bare image element of the same
// page (the floor), and the page process's memory while the item stays open
// for 20 s. Run by `make bench`, or by hand:
//   node bench/viewer_open.mjs <kavix binary>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay } from '../tests/e2e/lib/display.mjs';
import { killTree } from '../tests/e2e/lib/processes.mjs';

const [kavix] = process.argv.slice(2);
if (!kavix) {
  console.error('usage: node bench/viewer_open.mjs <kavix>');
  process.exit(2);
}
process.env.KAVIX_BIN = path.resolve(kavix);
const { startSession, waitFor } = await import('../tests/e2e/lib/webdriver.mjs');
const { pageProcesses, residentMiB, sleep } = await import('../tests/e2e/lib/pages.mjs');

const WIDTH = 6000;
const HEIGHT = 4000;
const RUNS = 3;
const HOLD_MS = 20_000;
const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];

function makeLibrary() {
  const root = path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-bench-viewer-'))), 'viewer.library');
  const id = 'KBENCHVIEWER1';
  const dir = path.join(root, 'images', `${id}.info`);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'photo.jpg');
  execFileSync('/usr/bin/convert', ['-size', `${WIDTH}x${HEIGHT}`, '-seed', '3', 'plasma:fractal', '-quality', '90', file]);
  const size = fs.statSync(file).size;
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
  );
  fs.writeFileSync(
    path.join(dir, 'metadata.json'),
    JSON.stringify({ id, name: 'photo', ext: 'jpg', size, width: WIDTH, height: HEIGHT, tags: [], folders: [], isDeleted: false,
      url: '', annotation: '', modificationTime: 1, lastModified: 1, palettes: [] }),
  );
  return { root, id, size };
}

// Shown: loaded, decoded, and two frames later on the screen.
const SHOWN = `const shown = (img, t0, done) => img.decode().then(
  () => requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - t0,
    natural: [img.naturalWidth, img.naturalHeight], src: img.getAttribute('src') }))),
  (e) => done({ error: String(e) }));`;

// The floor: the same file in a bare image element over the page.
const FLOOR = `const [url, done] = [arguments[0], arguments[arguments.length - 1]];
  ${SHOWN}
  const img = new Image();
  img.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;object-fit:contain;z-index:9999;background:#000';
  const t0 = performance.now();
  img.onload = () => shown(img, t0, (r) => { img.remove(); done(r); });
  img.onerror = () => done({ error: 'load failed' });
  img.src = url;
  document.body.appendChild(img);`;

// The viewer: a double click on the card, to the stage's picture shown.
const VIEWER = `const [id, done] = [arguments[0], arguments[arguments.length - 1]];
  ${SHOWN}
  const card = document.querySelector('.item-card[data-id="' + id + '"]');
  const t0 = performance.now();
  card.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  const look = () => {
    const img = document.querySelector('.viewer-canvas img.viewer-image.is-loaded:not(.viewer-image--original)');
    if (img) shown(img, t0, done);
    else if (performance.now() - t0 > 120000) done({ error: 'the viewer showed nothing' });
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

const { xvfb, display } = await startDisplay({ width: 1600, height: 1000 });
process.env.DISPLAY = display;
let s;
try {
  const lib = makeLibrary();
  console.log(`file: ${WIDTH} x ${HEIGHT} JPEG, ${(lib.size / 1e6).toFixed(1)} MB`);
  s = await startSession({ args: ['--library', lib.root] });
  await s.cmd('POST', '/timeouts', { script: 300_000 });
  await waitFor('the grid', () => s.execute(`return document.querySelectorAll('.item-card').length === 1;`), 120_000);
  const pages = pageProcesses(s.programPid());
  if (pages.length !== 1) throw new Error(`expected one page process, found ${pages}`);
  const [page] = pages;
  const base = await s.invoke('protocol_base', {});
  const full = `${base.ok}/full/${lib.id}?library=${encodeURIComponent(lib.root)}`;

  const floors = [];
  const opens = [];
  for (let run = 0; run < RUNS; run++) {
    // A query of its own each time, so no decoded copy is reused.
    const floor = await s.executeAsync(FLOOR, `${full}&floor=${run}`);
    if (floor.error) throw new Error(`floor: ${floor.error}`);
    floors.push(floor.ms);
    await sleep(500);
    const open = await s.executeAsync(VIEWER, lib.id);
    if (open.error) throw new Error(`viewer: ${open.error}`);
    opens.push(open.ms);
    const kind = new URL(open.src).pathname.split('/')[1];
    console.log(`run ${run + 1}: bare page ${floor.ms.toFixed(0)} ms; viewer ${open.ms.toFixed(0)} ms (${kind}, ${open.natural.join(' x ')})`);
    if (run === RUNS - 1) break;
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
    await waitFor('the viewer to close', async () => !(await s.execute(`return !!document.querySelector('.viewer');`)));
    await sleep(500);
  }

  // The memory plateau: the viewer stays open on the item.
  await sleep(1000);
  const start = residentMiB(page);
  let peak = start;
  const samples = [];
  const end = Date.now() + HOLD_MS;
  while (Date.now() < end) {
    await sleep(500);
    const now = residentMiB(page);
    if (now === null) throw new Error('the page process ended');
    samples.push(now);
    peak = Math.max(peak, now);
  }
  const last = samples[samples.length - 1];
  console.log(`page process while open: ${start.toFixed(0)} MiB after 1 s, peak ${peak.toFixed(0)} MiB, ${last.toFixed(0)} MiB at 20 s`);
  console.log(`open to first full-resolution paint: median ${median(opens).toFixed(0)} ms; bare page median ${median(floors).toFixed(0)} ms`);
  console.log(`load average at the end: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`BAR viewer_open_vs_bare_page ${(median(opens) / median(floors)).toFixed(2)} 1.5`);
  console.log(`BAR viewer_memory_growth_20s_mib ${(peak - start).toFixed(0)} 100`);
} finally {
  await s?.close();
  killTree(xvfb.pid);
}
