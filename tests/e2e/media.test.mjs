// The media scheme in the real program: what the page gets when it fetches
// and shows media URLs of an open library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startSession, waitFor } from './lib/webdriver.mjs';

const PHOTO = 'K00000000000A';
const DRAWING = 'K00000000000B';
const MEDIA = 'veduvazi://localhost';

// A 4 x 2 PNG and a 3 x 5 PNG, opaque grey.
const THUMB_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAADklEQVR4nGNoQAIMyBwAnBoMATyCc0QAAAAASUVORK5CYII=',
  'base64',
);
const PHOTO_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAMAAAAFCAIAAAAPE8H1AAAADklEQVR4nGNogAEGIlkAMtAWgXgsOzUAAAAASUVORK5CYII=',
  'base64',
);
// Tells the page that its script ran, wherever the document was loaded from.
const svgText = (marker) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>parent.postMessage("${marker}", "*")</script></svg>`;

function item(root, id, name, ext, main, thumbnail) {
  const dir = path.join(root, 'images', `${id}.info`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.${ext}`), main);
  if (thumbnail) fs.writeFileSync(path.join(dir, `${name}_thumbnail.png`), thumbnail);
  fs.writeFileSync(
    path.join(dir, 'metadata.json'),
    JSON.stringify({ id, name, ext, size: main.length, tags: [], folders: [], isDeleted: false, url: '', annotation: '',
      modificationTime: 1700000000000, lastModified: 1700000000000, palettes: [] }),
  );
}

function makeLibrary() {
  const root = path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-lib-'))), '素材 e2e.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1700000000000,
      applicationVersion: '4.0.0' }),
  );
  item(root, PHOTO, 'photo', 'png', PHOTO_PNG, THUMB_PNG);
  item(root, DRAWING, 'drawing', 'svg', svgText('script ran: full'), null);
  return root;
}

let s;
let root;
before(async () => {
  root = makeLibrary();
  s = await startSession();
  await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
  const opened = await s.invoke('open_library', { path: root });
  assert.ok('ok' in opened, JSON.stringify(opened));
});
after(() => s?.close());

// What the page's fetch sees of one media URL. The page's origin differs from
// the scheme's, so a readable answer is itself the sign of "Access-Control-Allow-Origin".
function pageFetch(url) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then(async (r) => done({
       status: r.status,
       type: r.headers.get('content-type'),
       cache: r.headers.get('cache-control'),
       body: Array.from(new Uint8Array(await r.arrayBuffer())),
     }), (e) => done({ error: String(e) }));`,
    url,
  );
}

test('a thumbnail URL answers the stored image, which the page can draw', async () => {
  const url = `${MEDIA}/thumb/${PHOTO}?library=${encodeURIComponent(root)}&v=1`;
  try {
    const got = await pageFetch(url);
    assert.deepEqual(got, {
      status: 200,
      type: 'image/png',
      cache: 'private, max-age=300',
      body: Array.from(THUMB_PNG),
    });
    const size = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onload = () => done([img.naturalWidth, img.naturalHeight]);
       img.onerror = () => done('error');
       img.src = arguments[0];`,
      url,
    );
    assert.deepEqual(size, [4, 2]);

    // The original, streamed from its file.
    const full = await pageFetch(`${MEDIA}/full/${PHOTO}`);
    assert.equal(full.status, 200);
    assert.equal(full.cache, 'no-cache');
    assert.deepEqual(full.body, Array.from(PHOTO_PNG));

    for (const [pathAndQuery, status, text] of [
      ['/thumb/a.b', 400, 'bad item id'],
      [`/thumbs/${PHOTO}`, 404, 'unknown media kind'],
      [`/thumb/${PHOTO}?library=%2Felsewhere`, 404, 'library switched'],
      ['/thumb/K000000000999', 404, 'item not found'],
    ]) {
      const r = await pageFetch(MEDIA + pathAndQuery);
      assert.deepEqual(
        { status: r.status, type: r.type, cache: r.cache, body: Buffer.from(r.body).toString() },
        { status, type: 'text/plain; charset=utf-8', cache: 'no-store', body: text },
        pathAndQuery,
      );
    }
  } catch (e) {
    e.message += `\n--- driver and program output ---\n${s.log.text}`;
    throw e;
  }
});

// The page can only show an SVG original as a picture: frames, objects and
// embeds of media URLs are refused by the shell, and should one ever load, the
// answer's sandbox policy keeps its script from running.
test('an SVG from "full" shows as a picture and never runs its script', async () => {
  const url = `${MEDIA}/full/${DRAWING}`;
  try {
    const full = await pageFetch(url);
    assert.deepEqual(
      { status: full.status, type: full.type, cache: full.cache, body: Buffer.from(full.body).toString() },
      { status: 200, type: 'image/svg+xml', cache: 'no-cache', body: svgText('script ran: full') },
    );
    const result = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const messages = [];
       window.addEventListener('message', (e) => messages.push(String(e.data)));
       const img = new Image();
       const shown = new Promise((resolve) => {
         img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
         img.onerror = () => resolve('error');
       });
       img.src = arguments[0];
       const frame = document.createElement('iframe');
       frame.src = arguments[0];
       const object = document.createElement('object');
       object.type = 'image/svg+xml';
       object.data = arguments[0];
       const embed = document.createElement('embed');
       embed.type = 'image/svg+xml';
       embed.src = arguments[0];
       document.body.append(frame, object, embed);
       // A script that runs posts at once; give every load time to finish.
       shown.then((size) => setTimeout(() => done({ size, messages }), 2000));`,
      url,
    );
    assert.deepEqual(result, { size: [10, 10], messages: [] });
  } catch (e) {
    e.message += `\n--- driver and program output ---\n${s.log.text}`;
    throw e;
  }
});
