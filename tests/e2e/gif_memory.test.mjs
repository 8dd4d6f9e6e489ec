// A GIF that claims far more than it holds, in the local viewer of the real
// program: 85 bytes whose logical screen is 8000 x 8000, with two 1 x 1
// frames that each restore the picture before them. Shown for 20 s, playing
// and then stepped, the page process holds at most its baseline, two
// screens of pixels (the player's composed picture and the canvas) and a
// margin.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { encodeGif } from './lib/gif.mjs';
import { pageProcesses, press, residentMiB, sleep } from './lib/pages.mjs';
import { HOLD_MS } from './lib/soak.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const SIDE = 8000;
const SCREEN_MIB = (SIDE * SIDE * 4) / (1024 * 1024);
const MARGIN_MIB = 100;
const KEY = { Right: '\uE014', Space: ' ' };

const dot = (index) => ({ width: 1, height: 1, indices: [index], disposal: 3 });
const HOSTILE = encodeGif({
  width: SIDE,
  height: SIDE,
  palette: [
    [250, 250, 250],
    [220, 30, 30],
  ],
  frames: [dot(0), dot(1)],
});
// An ordinary small GIF shown first, so the baseline is the same page
// process with a GIF already on its stage.
const SMALL = encodeGif({
  width: 40,
  height: 30,
  palette: [
    [20, 40, 200],
    [220, 30, 30],
  ],
  frames: [0, 1].map((c) => ({ width: 40, height: 30, indices: new Uint8Array(1200).fill(c), delay: 10 })),
});

const page = {
  shown: `return document.querySelector('[data-testid="local-viewer"]')?.getAttribute('data-shown-id') ?? null;`,
  player: `const canvas = document.querySelector('.viewer-canvas canvas');
    return { size: canvas ? [canvas.width, canvas.height] : null,
      counter: document.querySelector('.viewer-gif-frame')?.textContent ?? null };`,
};

let s;
let dir;
before(async () => {
  assert.equal(HOSTILE.length, 85);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-gif-memory-'));
  fs.writeFileSync(path.join(dir, 'a.gif'), SMALL);
  fs.writeFileSync(path.join(dir, 'b.gif'), HOSTILE);
  s = await startSession({ args: ['--view', path.join(dir, 'a.gif')] });
});
after(async () => {
  await s?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('an 8000 x 8000 screen with two 1 x 1 frames that restore the previous picture, shown for 20 s', async () => {
  const [pid] = await waitFor('the page process', () => {
    const pages = pageProcesses(s.programPid());
    return pages.length === 1 ? pages : null;
  });
  await waitFor('the small GIF playing', async () => (await s.execute(page.player)).size?.[0] === 40);
  await sleep(2000);
  const base = residentMiB(pid);
  const limit = base + 2 * SCREEN_MIB + MARGIN_MIB;
  let peak = base;
  const sample = () => {
    const now = residentMiB(pid);
    assert.notEqual(now, null, 'the page process ended');
    peak = Math.max(peak, now);
    assert.ok(now < limit, `the page process holds ${Math.round(now)} MiB, over ${Math.round(limit)} (baseline ${Math.round(base)})`);
  };

  await press(s, KEY.Right);
  let shown = null;
  try {
    await waitFor(
      'the hostile GIF in the player',
      async () => {
        sample();
        shown = await s.execute(page.player);
        return (await s.execute(page.shown)) === 'local-1' && shown.size !== null && shown.counter !== null;
      },
      90_000,
    );
  } catch (e) {
    assert.fail(`${e.message}; stage ${JSON.stringify(shown)}`);
  }
  assert.match(shown.counter, /^\d\/2$/);
  // A square screen gives a square canvas, whatever its resolution.
  assert.equal(shown.size[0], shown.size[1], JSON.stringify(shown));

  // Playing: the frame moves on by itself, and memory stays within bounds.
  const counters = new Set();
  const end = Date.now() + HOLD_MS;
  while (Date.now() < end) {
    await sleep(250);
    sample();
    counters.add((await s.execute(page.player)).counter);
  }
  assert.deepEqual([...counters].sort(), ['1/2', '2/2'], 'both frames were shown while playing');

  // Paused and stepped both ways: stepping back replays from the start.
  await press(s, KEY.Space);
  for (const [key, want] of [
    [']', '2/2'],
    ['[', '1/2'],
    [']', '2/2'],
    ['[', '1/2'],
  ]) {
    await press(s, key);
    await waitFor(`frame ${want}`, async () => {
      sample();
      return (await s.execute(page.player)).counter === want;
    });
  }
  await sleep(1000);
  sample();
  assert.deepEqual(pageProcesses(s.programPid()), [pid], 'the page process lives on');
  console.log(JSON.stringify({ canvas: shown.size, baseMiB: Math.round(base), peakMiB: Math.round(peak), limitMiB: Math.round(limit) }));
});
