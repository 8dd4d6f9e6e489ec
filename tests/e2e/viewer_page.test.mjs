// The viewer page on the real program: the stage's layers as the engine lays
// them out. (Screenshots are no help here: under Xvfb the driver's snapshot
// drops composited layers now and then, and the framebuffer stays blank.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { itemRecord, libraryRoot, pixelPng, writeItemFile } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const click = `const [selector, label] = arguments;
  const el = [...document.querySelectorAll(selector)].find((b) => b.title === label || b.getAttribute('aria-label') === label || b.textContent.trim() === label);
  if (!el || el.disabled) return false;
  el.click();
  return true;`;
const clickOn = (s, selector, label) => waitFor(`${selector} ${label}`, () => s.execute(click, selector, label));

describe('composition guides on screen', () => {
  let s;
  let root;
  let item;
  before(async () => {
    root = libraryRoot('构图.library');
    fs.mkdirSync(path.join(root, 'images'), { recursive: true });
    fs.writeFileSync(
      path.join(root, 'metadata.json'),
      JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
    );
    // A dark, even picture: any light pixel on it is a guide.
    item = { ...itemRecord(1), name: '暗', ext: 'png', width: 600, height: 300, folders: [], tags: [], isDeleted: false, url: '' };
    writeItemFile(root, item, pixelPng(600, 300, () => [30, 30, 30, 255]));
    s = await startSession({ args: ['--library', root] });
    await waitFor('the library', () => s.execute('return !!document.querySelector(".item-card");'));
  });
  after(() => s?.close());

  test('the thirds lines are drawn over the one stage image', async () => {
    const main = (await s.windowHandles())[0];
    assert.deepEqual(await s.invoke('open_preview_window', { id: item.id, library: root }), { ok: null });
    const other = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== main));
    await s.switchTo(other);
    await waitFor('the loaded image', () => s.execute('return !!document.querySelector(".viewer-canvas img.viewer-image.is-loaded");'));
    await clickOn(s, 'button', '构图工具');
    await clickOn(s, '.composition-menu button', '三分线');
    const box = await waitFor('the guides', () =>
      s.execute(`const canvas = document.querySelector('.viewer-canvas');
        const plane = canvas && canvas.querySelector('svg.composition-plane');
        if (!plane || plane.querySelectorAll('.composition-plane__line path').length !== 4) return null;
        const stage = canvas.querySelectorAll(':scope > img.viewer-image:not(.viewer-image--original)');
        const r = stage[0].getBoundingClientRect();
        return { images: stage.length, planes: canvas.querySelectorAll('svg.composition-plane').length, left: r.left, top: r.top, width: r.width, height: r.height, dpr: devicePixelRatio };`),
    );
    assert.equal(box.images, 1);
    assert.equal(box.planes, 1);
    // The plane lies exactly on the picture, and each line crosses it at its third.
    const lines = await s.execute(`const p = document.querySelector('.viewer-canvas svg.composition-plane');
      const r = p.getBoundingClientRect();
      const cs = getComputedStyle(p);
      return { plane: [r.left, r.top, r.width, r.height], shown: cs.visibility === 'visible' && cs.display !== 'none' && Number(cs.opacity) > 0,
        paths: [...p.querySelectorAll('.composition-plane__line path')].map((e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; }) };`);
    assert.deepEqual(lines.plane, [box.left, box.top, box.width, box.height]);
    assert.ok(lines.shown);
    const { left: x, top: y, width: w, height: h } = box;
    const near = (a, b) => Math.abs(a - b) < 1;
    for (const [px, py, pw, ph] of [
      [x + w / 3, y, 0, h],
      [x, y + h / 3, w, 0],
      [x + (2 * w) / 3, y, 0, h],
      [x, y + (2 * h) / 3, w, 0],
    ])
      assert.ok(
        lines.paths.some(([a, b, c, d]) => near(a, px) && near(b, py) && near(c, pw) && near(d, ph)),
        `a line at ${[px, py, pw, ph]} among ${JSON.stringify(lines.paths)}`,
      );
    // A few seconds on, the stage still holds one picture and one plane.
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(
      await s.execute(`const c = document.querySelector('.viewer-canvas');
        return [c.querySelectorAll(':scope > img.viewer-image:not(.viewer-image--original)').length, c.querySelectorAll('svg.composition-plane').length];`),
      [1, 1],
    );
  });
});
