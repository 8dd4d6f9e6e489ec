// Layered images and 3D models in the real program: a PSD item and an OBJ
// item show their thumbnails in the grid, and the OBJ opens in the viewer's
// model view, which draws the mesh (pixels read back from its canvas).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { itemRecord, libraryRoot } from './lib/library.mjs';
import { doubleClick } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

// A raw 8-bit RGB composite, its channels as planes.
function psd(width, height) {
  const head = Buffer.alloc(26 + 4 + 4 + 4 + 2);
  head.write('8BPS', 0, 'latin1');
  head.writeUInt16BE(1, 4);
  head.writeUInt16BE(3, 12);
  head.writeUInt32BE(height, 14);
  head.writeUInt32BE(width, 18);
  head.writeUInt16BE(8, 22);
  head.writeUInt16BE(3, 24);
  const planes = Buffer.alloc(3 * width * height);
  for (let c = 0; c < 3; c++)
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) planes[(c * height + y) * width + x] = c === 0 ? (x * 255) / width : c === 1 ? (y * 255) / height : 160;
  return Buffer.concat([head, planes]);
}

const CUBE = `v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1
f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n`;

function makeLibrary() {
  const root = libraryRoot('models.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
  );
  [
    [1, 'layers', 'psd', psd(400, 300), 400, 300],
    [2, 'cube', 'obj', Buffer.from(CUBE), 0, 0],
  ].forEach(([n, name, ext, bytes, width, height]) => {
    const meta = { ...itemRecord(n), name, ext, width, height, size: bytes.length, tags: [], folders: [], isDeleted: false, url: '', annotation: '' };
    const dir = path.join(root, 'images', `${meta.id}.info`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${name}.${ext}`), bytes);
    fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
  });
  return root;
}

const idOf = (n) => itemRecord(n).id;

describe('layered images and models', () => {
  let s;
  before(async () => {
    s = await startSession({ args: ['--library', makeLibrary()] });
    await waitFor('the grid', async () => (await s.execute(`return document.querySelectorAll('.item-card').length;`)) === 2);
  });
  after(async () => s?.close());

  test('the layered image shows a thumbnail made from its composite', async () => {
    // The thumbnail once loaded: until then the card shows the placeholder's own mark.
    const img = `document.querySelector('.item-card[data-id="${idOf(1)}"] .item-card__thumb.is-loaded')`;
    await waitFor('the thumbnail', () => s.execute(`const img = ${img}; return !!img && img.complete && img.naturalWidth > 0;`));
    assert.deepEqual(await s.execute(`const img = ${img}; return [img.naturalWidth, img.naturalHeight];`), [400, 300]);
  });

  test('the model opens in the viewer and its view draws the mesh', async () => {
    await doubleClick(s, `.item-card[data-id="${idOf(2)}"]`);
    await waitFor('the model view to be ready', () => s.execute(`return !!document.querySelector('.model-preview__tools');`));
    // A key schedules a frame; read the buffer in the same frame, before it is presented.
    const drawn = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const canvas = document.querySelector('.model-preview__canvas');
      canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      requestAnimationFrame(() => {
        const gl = canvas.getContext('webgl');
        const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
        const px = new Uint8Array(w * h * 4);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
        let lit = 0;
        for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) lit++;
        done([lit, w * h]);
      });`);
    assert.ok(drawn[0] > 0 && drawn[0] < drawn[1], `drawn pixels ${drawn[0]} of ${drawn[1]}`);
  });
});
