// GIFs whose frames claim billions of pixels and hold the data for them, in
// the local viewer of the real program: a run of one colour compresses some
// 2,700 pixels a byte, so a 1.5 MB file is a 65535 x 65535 frame. Its page
// answers a script within a second at every sample for 30 s, leaves its
// loading state within 10 s and its memory stays bounded: such files fail,
// and frames at the player's pixel budget play, decoded in a worker.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { encodeGif } from './lib/gif.mjs';
import { pageProcesses, residentMiB, sleep } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const WATCH_MS = 30_000;
const ANSWER_MS = 1000;
const SETTLE_MS = 10_000;
const SAMPLE_MS = 250;
// Over the page's memory once the viewer's app has started: the web view's
// own image of the second file takes it past 4 GB.
const GROWTH_LIMIT_MIB = 300;

const PALETTE = [
  [20, 120, 200],
  [220, 30, 30],
];
const CASES = [
  {
    name: 'one 65535 x 65535 frame on a screen of that size',
    width: 65535,
    height: 65535,
    frames: [{ width: 65535, height: 65535, fill: 0 }],
    want: 'failed',
  },
  {
    name: 'three interlaced 16384 x 16384 frames on a 100 x 100 screen',
    width: 100,
    height: 100,
    frames: [0, 1, 0].map((fill) => ({ width: 16384, height: 16384, fill, interlaced: true, delay: 5 })),
    want: 'failed',
  },
  // The worker decodes every row of each frame, one after the other; the
  // page draws 100 x 100 pixels.
  {
    name: 'two interlaced 4096 x 4096 frames, at the pixel budget, on a 100 x 100 screen',
    width: 100,
    height: 100,
    frames: [0, 1].map((fill) => ({ width: 4096, height: 4096, fill, interlaced: true, delay: 2 })),
    want: 'shown',
  },
];

// Where the viewer stands: still loading (its placeholder on the stage),
// showing the item, or failed.
const STATE = `const stage = document.querySelector('.viewer-stage');
  if (!stage || !document.querySelector('[data-testid="local-viewer"]')?.getAttribute('data-shown-id')) return 'starting';
  if (stage.querySelector('.viewer-fail')) return 'failed';
  if (stage.querySelector('.media-placeholder[data-state="loading"]')) return 'loading';
  return 'shown';`;
const PLAYER = `const canvas = document.querySelector('.viewer-canvas canvas');
  return { decoder: canvas?.dataset.decoder ?? null, counter: document.querySelector('.viewer-gif-frame')?.textContent ?? null };`;

describe('a GIF that decodes to billions of pixels', () => {
  const dirs = [];
  const sessions = [];
  after(async () => {
    for (const s of sessions) await s.close();
    for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
  });

  for (const c of CASES) {
    test(c.name, async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-gif-hang-'));
      dirs.push(dir);
      const file = path.join(dir, 'hostile.gif');
      fs.writeFileSync(file, encodeGif({ width: c.width, height: c.height, palette: PALETTE, frames: c.frames }));
      const s = await startSession({ args: ['--view', file] });
      sessions.push(s);
      const [pid] = await waitFor('the page process', () => {
        const pages = pageProcesses(s.programPid());
        return pages.length === 1 ? pages : null;
      });
      await waitFor('the viewer app', async () => (await s.execute(STATE)) !== 'starting', 60_000);
      const base = residentMiB(pid);
      let peak = base;

      // A script that has not answered within the limit fails the test at
      // once; its late answer is dropped.
      const ask = async () => {
        const sent = Date.now();
        let timer;
        const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ANSWER_MS)));
        const answer = s.execute(STATE).then((v) => ({ v }));
        answer.catch(() => undefined);
        const got = await Promise.race([answer, late]).finally(() => clearTimeout(timer));
        return { state: got?.v ?? null, ms: Date.now() - sent };
      };

      const start = Date.now();
      let settledAt = null;
      let last = null;
      const counters = new Set();
      let slowest = 0;
      while (Date.now() - start < WATCH_MS) {
        const at = Date.now() - start;
        const { state, ms } = await ask();
        slowest = Math.max(slowest, ms);
        const now = residentMiB(pid);
        assert.notEqual(now, null, 'the page process ended');
        peak = Math.max(peak, now);
        assert.ok(state !== null, `the page did not answer a script within ${ANSWER_MS} ms, ${(at / 1000).toFixed(1)} s after the viewer started`);
        if (state !== 'loading' && settledAt === null) settledAt = at;
        if (settledAt !== null) assert.notEqual(state, 'loading', 'the viewer went back to loading');
        assert.ok(settledAt !== null || at < SETTLE_MS, `the viewer still loads ${(at / 1000).toFixed(1)} s after it started`);
        last = state;
        const counter = state === 'shown' ? (await s.execute(PLAYER)).counter : null;
        if (counter !== null) counters.add(counter);
        await sleep(SAMPLE_MS);
      }
      assert.equal(last, c.want);
      if (c.want === 'shown') {
        assert.equal((await s.execute(PLAYER)).decoder, 'worker');
        assert.ok(counters.size > 1, `the frame moves on: ${[...counters]}`);
      }
      assert.ok(peak - base < GROWTH_LIMIT_MIB, `the page process grew ${Math.round(peak - base)} MiB`);
      assert.deepEqual(pageProcesses(s.programPid()), [pid], 'the page process lives on');
      console.log(JSON.stringify({ case: c.name, state: last, settledMs: settledAt, slowestAnswerMs: slowest, frames: [...counters], baseMiB: Math.round(base), peakMiB: Math.round(peak) }));
    });
  }
});
