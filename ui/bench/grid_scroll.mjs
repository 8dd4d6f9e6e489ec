// Scrolls the grid of the real program over a generated library of 100,000
// items and reports the page's own work per frame (the grid's frame callback,
// React's render and commit) beside the frame time of the same scroll with
// the cards hidden, measured in the same run.
//   node bench/grid_scroll.mjs <kavix binary> <genlib binary> [items]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { startDisplay } from '../../tests/e2e/lib/display.mjs';

const [kavix, genlib, count = '100000'] = process.argv.slice(2);
if (!kavix || !genlib) {
  console.error('usage: node bench/grid_scroll.mjs <kavix> <genlib> [items]');
  process.exit(2);
}
process.env.KAVIX_BIN = path.resolve(kavix);
const { startSession, waitFor } = await import('../../tests/e2e/lib/webdriver.mjs');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-scroll-'));
const lib = path.join(dir, 'bench.library');
const made = spawnSync(genlib, [lib, count, '--seed', '3'], { stdio: 'inherit' });
if (made.status !== 0) process.exit(1);

const { xvfb, display } = await startDisplay({ width: 1600, height: 1000 });
let s;
const quantile = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(p * list.length))];
try {
  s = await startSession({ args: ['--library', lib], env: { DISPLAY: display } });
  await waitFor('the grid', () => s.execute('return document.querySelectorAll(".item-card").length > 0;'), 180_000);
  await new Promise((r) => setTimeout(r, 2000));
  const run = (hideCards) =>
    s.executeAsync(
      `const done = arguments[arguments.length - 1];
       let style = document.getElementById('bench-style');
       if (!style) { style = document.createElement('style'); style.id = 'bench-style'; document.head.appendChild(style); }
       style.textContent = arguments[0] ? '.item-card { display: none !important; }' : '';
       const area = document.querySelector('.masonry-scroll');
       area.scrollTop = 0;
       const frames = [], script = []; let last = 0, n = 0, cards = 0;
       // Asked for after the grid's own frame callback: the grid has rendered and committed by now.
       function step(t) {
         if (last) { frames.push(t - last); script.push(performance.now() - t); }
         last = t;
         cards = Math.max(cards, document.querySelectorAll('.item-card').length);
         area.scrollTop += 120;
         area.dispatchEvent(new Event('scroll'));
         if (++n < 90) requestAnimationFrame(step); else done({ frames, script, cards });
       }
       setTimeout(() => requestAnimationFrame(step), 300);`,
      hideCards,
    );
  const empty = await run(true);
  const full = await run(false);
  console.log(`cards rendered at most: ${full.cards}`);
  console.log(`frame time, cards hidden: median ${quantile(empty.frames, 0.5).toFixed(1)} ms`);
  console.log(`frame time, cards shown: median ${quantile(full.frames, 0.5).toFixed(1)} ms, p90 ${quantile(full.frames, 0.9).toFixed(1)} ms`);
  console.log(`page script per frame: median ${quantile(full.script, 0.5).toFixed(1)} ms, p90 ${quantile(full.script, 0.9).toFixed(1)} ms`);
  console.log(`BAR ui_grid_scroll_script_p90_ms ${quantile(full.script, 0.9).toFixed(1)} 16`);
  console.log(`BAR ui_grid_scroll_frame_vs_empty ${(quantile(full.frames, 0.5) / quantile(empty.frames, 0.5)).toFixed(2)} 3`);
} finally {
  await s?.close();
  xvfb.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
