// The page on a large library in the real program: from the open answer to
// a painted first screen of cards, the item list reaching the page parsed,
// and grid scroll frames. Run by hand on a release build:
//   genlib /tmp/big.library 100000
//   node bench/ui_open.mjs <kavix binary> /tmp/big.library
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay } from '../tests/e2e/lib/display.mjs';
import { killTree } from '../tests/e2e/lib/processes.mjs';

const [kavix, library] = process.argv.slice(2);
if (!kavix || !library) {
  console.error('usage: node bench/ui_open.mjs <kavix> <library folder>');
  process.exit(2);
}
process.env.KAVIX_BIN = path.resolve(kavix);
const { startSession, waitFor } = await import('../tests/e2e/lib/webdriver.mjs');

// A loaded machine can take longer than one driver request may wait: long
// steps run in the page, and the bench polls for their result.
async function inPage(s, body, ...args) {
  const key = `__bench${Math.random().toString(36).slice(2)}`;
  await s.execute(
    `const key = arguments[0];
     (async (...args) => { ${body} })(...arguments[1]).then(
       (v) => { window[key] = { v }; }, (e) => { window[key] = { error: String(e) }; });`,
    key,
    args,
  );
  // Polled seldom, so that the polls themselves cost the page little.
  for (const end = Date.now() + 600_000; Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 250));
    const r = await s.execute(`return window[arguments[0]] || null;`, key);
    if (r?.error) throw new Error(r.error);
    if (r) return r.v;
  }
  throw new Error('gave up waiting for the page');
}

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

const quantile = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(p * list.length))];
const median = (list) => quantile(list, 0.5);

const answers = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-bench-dialog-')), 'answer');
fs.writeFileSync(answers, path.resolve(library));
const { xvfb, display } = await startDisplay({ width: 1600, height: 1000 });
process.env.DISPLAY = display;
let s;
try {
  s = await startSession({ env: { KAVIX_E2E_FILE_DIALOG: answers } });
  await s.cmd('POST', '/timeouts', { script: 600_000 });
  await waitFor('the welcome screen', () => s.execute('return !!document.querySelector(".empty-state .primary-btn");'));

  // A first open writes the index file, so the measured open is the usual
  // one: from the index, with the background check running beside it.
  console.log(`load average at the start: ${load()}`);
  const opened = await inPage(s, `return window.__KAVIX_INVOKE__('open_library', { path: args[0] });`, path.resolve(library));
  const indexDir = path.join(s.profile, 'cache', 'library-index');
  await waitFor('the index file', () => fs.existsSync(indexDir) && fs.readdirSync(indexDir).some((f) => f.endsWith('.json')), 300_000);

  const open = await inPage(
    s,
    `let done;
     const result = new Promise((resolve) => (done = resolve));
     const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
       const answer = performance.getEntriesByName('kavix:open-answer').pop();
       const list = performance.getEntriesByName('kavix:list-answer').pop();
       done({ answerToPainted: performance.now() - answer.startTime, clickToPainted: performance.now() - t0,
              answerToList: list.startTime - answer.startTime, listToPainted: performance.now() - list.startTime,
              cards: document.querySelectorAll('.item-card').length });
     }));
     const seen = new MutationObserver(() => {
       if (document.querySelector('.item-card')) { seen.disconnect(); painted(); }
     });
     seen.observe(document.body, { childList: true, subtree: true });
     const t0 = performance.now();
     document.querySelector('.empty-state .primary-btn').click();
     return result;`,
  );
  console.log(`open: click to painted ${open.clickToPainted.toFixed(0)} ms, open answer to painted ${open.answerToPainted.toFixed(0)} ms (${open.cards} cards; load ${load()})`);
  console.log(`  of which: open answer to list answer ${open.answerToList.toFixed(0)} ms, list answer to painted ${open.listToPainted.toFixed(0)} ms`);

  const lists = [];
  let parseFloor = [];
  for (let i = 0; i < 3; i += 1) {
    const r = await inPage(
      s,
      `const t0 = performance.now();
       const items = await window.__KAVIX_INVOKE__('list_items', { params: {}, expectedRoot: args[0] });
       const t1 = performance.now();
       const text = JSON.stringify(items);
       const t2 = performance.now();
       JSON.parse(text);
       const t3 = performance.now();
       return { list: t1 - t0, parse: t3 - t2, n: items.length, bytes: text.length };`,
      opened.root,
    );
    lists.push(r.list);
    parseFloor.push(r.parse);
    console.log(`list_items: ${r.n} entries, ${(r.bytes / 1e6).toFixed(1)} M characters, reached the page parsed in ${r.list.toFixed(0)} ms (parse alone ${r.parse.toFixed(0)} ms; load ${load()})`);
  }

  // The display's own frame pace, without scrolling: the floor for the figure below.
  const idle = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const frames = []; let last = 0, n = 0;
     function step(t) {
       if (last) frames.push(t - last);
       last = t;
       if (++n < 150) requestAnimationFrame(step); else done(frames);
     }
     setTimeout(() => requestAnimationFrame(step), 500);`,
  );
  console.log(`idle frames: median ${median(idle).toFixed(1)} ms, p95 ${quantile(idle, 0.95).toFixed(1)} ms`);

  // What any change costs on this display: one small box, then the whole
  // window, recoloured every frame.
  const repaint = {};
  for (const [label, change] of [
    ['a 50 px box recoloured', "box.style.background = n % 2 ? '#c33' : '#3c3';"],
    ['the whole window recoloured', "document.body.style.background = n % 2 ? '#101010' : '#202020';"],
  ]) {
    const f = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const box = document.body.appendChild(document.createElement('div'));
       box.style.cssText = 'position:fixed;left:0;top:0;width:50px;height:50px;z-index:99';
       const frames = []; let last = 0, n = 0;
       function step(t) {
         if (last) frames.push(t - last);
         last = t;
         ${change}
         if (++n < 150) requestAnimationFrame(step);
         else { box.remove(); document.body.style.background = ''; done(frames); }
       }
       setTimeout(() => requestAnimationFrame(step), 500);`,
    );
    console.log(`${label}: median ${median(f).toFixed(1)} ms, p95 ${quantile(f, 0.95).toFixed(1)} ms`);
    repaint[label] = f;
  }
  const floor = quantile(repaint['the whole window recoloured'], 0.95);

  const scroll = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const area = document.querySelector('.masonry-scroll');
     area.scrollTop = 0;
     const frames = []; let last = 0, n = 0;
     function step(t) {
       if (last) frames.push(t - last);
       last = t;
       area.scrollTop += 90;
       if (++n < 150) requestAnimationFrame(step); else done(frames);
     }
     setTimeout(() => requestAnimationFrame(step), 500);`,
  );
  const scrollP95 = quantile(scroll, 0.95);
  console.log(`scroll frames: median ${median(scroll).toFixed(1)} ms, p95 ${scrollP95.toFixed(1)} ms; the display's whole-window repaint p95 ${floor.toFixed(1)} ms (load ${load()})`);
  // First touch of new memory: the page's share of a list is mostly fresh
  // memory (the text and the parsed objects), so its cost shows here.
  const fresh = Buffer.allocUnsafeSlow(256 << 20);
  let t = performance.now();
  fresh.fill(1);
  const firstTouch = performance.now() - t;
  t = performance.now();
  fresh.fill(2);
  const again = performance.now() - t;
  console.log(`256 MiB of new memory: first written in ${firstTouch.toFixed(0)} ms, again in ${again.toFixed(0)} ms`);
  console.log(`load average at the end: ${load()}`);

  console.log(`BAR ui_open_answer_to_painted_ms ${open.answerToPainted.toFixed(0)} 1500`);
  console.log(`BAR ui_list_items_parsed_ms ${median(lists).toFixed(0)} 1000`);
  console.log(`BAR ui_list_items_vs_parse_alone ${(median(lists) / median(parseFloor)).toFixed(2)} 5`);
  // The display's own whole-window repaint is the floor; the grid may add 10 ms.
  console.log(`BAR ui_grid_scroll_frame_p95_ms ${scrollP95.toFixed(1)} ${(floor + 10).toFixed(1)}`);
} finally {
  await s?.close();
  killTree(xvfb.pid);
}
