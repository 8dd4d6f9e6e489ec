// The page's heap under the churn a GIF player makes: many frame-sized
// arrays and canvas image data, made and dropped for a while. The page
// process must live through it (it died within seconds when the engine was
// told to allocate through the C library).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './lib/webdriver.mjs';

let s;
before(async () => {
  s = await startSession({});
});
after(() => s?.close());

test('the page lives through frame-sized allocations and canvas churn', async () => {
  await s.cmd('POST', '/timeouts', { script: 120_000 });
  const rounds = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     const canvas = document.createElement('canvas');
     canvas.width = 480; canvas.height = 360;
     const g = canvas.getContext('2d');
     let kept = [], n = 0;
     function step() {
       for (let k = 0; k < 24; k++) {
         const frame = new Array(172800);
         for (let i = 0; i < frame.length; i++) frame[i] = (i * 7 + n) & 255;
         kept.push(frame);
       }
       const img = g.createImageData(480, 360);
       img.data.fill(n & 255);
       g.putImageData(img, 0, 0);
       g.getImageData(0, 0, 480, 360);
       if (kept.length > 96) kept = kept.slice(48);
       n += 1;
       if (performance.now() - t0 < 15000) setTimeout(step, 0); else done(n);
     }
     step();`,
  );
  assert.ok(rounds > 0);
  assert.doesNotMatch(s.log.text, /page process of window \S+ crashed|malloc\(\)/);
});
