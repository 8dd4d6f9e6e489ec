// The viewer's panels on the real program: the page's own downloads of
// object URLs (the guide exports) and the preview window app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { encodeGif } from './lib/gif.mjs';
import { itemRecord, libraryRoot, makeLibrary, pixelPng, readItems, writeItemFile } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

// A profile whose download folder is a fresh, empty folder of its own.
function downloadEnv() {
  const home = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-home-')));
  const downloads = path.join(home, 'Downloads');
  const config = path.join(home, 'config');
  fs.mkdirSync(downloads);
  fs.mkdirSync(config);
  fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  return { downloads, env: { HOME: home, XDG_CONFIG_HOME: config } };
}

// Saves `text` the way the guide exports do: an object URL on a temporary
// link with a download name.
const saveThroughLink = `const [text, name, href] = arguments;
  const url = href || URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();`;

// The finished downloads: name → content. WebKit writes into a temporary
// name first; only complete files with the asked-for names count.
function finished(dir, names) {
  const present = fs.readdirSync(dir);
  if (!names.every((n) => present.includes(n))) return null;
  return Object.fromEntries(names.map((n) => [n, fs.readFileSync(path.join(dir, n), 'utf8')]));
}

// A library of two items: a two-colour picture and an animated GIF.
function panelLibrary() {
  const root = libraryRoot('面板.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
  );
  const item = (n, over) => ({ ...itemRecord(n), folders: [], tags: [], isDeleted: false, url: '', ...over });
  // 3 parts red to 1 part blue, side by side.
  const twoColour = item(1, { name: 'a:b|双色', ext: 'png', width: 80, height: 40 });
  writeItemFile(root, twoColour, pixelPng(80, 40, (x) => (x < 60 ? [255, 0, 0, 255] : [0, 0, 255, 255])));
  const frames = [0, 1, 2].map((c) => ({ width: 6, height: 4, indices: Array(24).fill(c), delay: 20 }));
  const gif = item(2, { name: '动图', ext: 'gif', width: 6, height: 4 });
  writeItemFile(root, gif, encodeGif({ width: 6, height: 4, palette: [[255, 0, 0], [0, 255, 0], [0, 0, 255]], frames }));
  return { root, twoColour, gif };
}

// Clicks the first enabled element under `selector` whose title, label or
// text is `label`.
const click = `const [selector, label] = arguments;
  const el = [...document.querySelectorAll(selector)].find((b) => !label || b.title === label || b.getAttribute('aria-label') === label || b.textContent.trim() === label);
  if (!el || el.disabled) return false;
  el.click();
  return true;`;

async function clickOn(s, selector, label) {
  await waitFor(`${selector} ${label ?? ''}`, () => s.execute(click, selector, label ?? ''));
}

// Opens a preview window on `id` from the main window and switches the
// session to it.
async function previewWindow(s, main, id, root) {
  await s.switchTo(main);
  const before = await s.windowHandles();
  assert.deepEqual(await s.invoke('open_preview_window', { id, library: root }), { ok: null });
  const other = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => !before.includes(h)));
  await s.switchTo(other);
  await waitFor('the viewer', () => s.execute('return !!document.querySelector(".viewer");'));
  return other;
}

// Closed after the script has answered: a window closed inside it can leave
// the driver without a result to read.
const closeWindow = (s) => s.execute('setTimeout(() => window.close(), 0);');

describe('downloads of the page', () => {
  let s;
  let downloads;
  before(async () => {
    const d = downloadEnv();
    downloads = d.downloads;
    s = await startSession({ env: d.env });
    await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
  });
  after(() => s?.close());

  test("the page's own object URLs are saved, and a second save never replaces the first", async () => {
    // Another origin's address with a download name stays refused.
    await s.execute(saveThroughLink, '', 'refused.txt', 'data:text/plain,refused');
    await s.execute(saveThroughLink, 'first\n', 'a_b-guides.svg');
    await waitFor('the first file', () => finished(downloads, ['a_b-guides.svg']));
    await s.execute(saveThroughLink, 'second\n', 'a_b-guides.svg');
    const got = await waitFor('the second file', () => finished(downloads, ['a_b-guides.svg', 'a_b-guides (1).svg']));
    assert.deepEqual(got, { 'a_b-guides.svg': 'first\n', 'a_b-guides (1).svg': 'second\n' });
    assert.ok(!fs.readdirSync(downloads).some((n) => n.startsWith('refused')), 'a data: link must not be saved');
    assert.match(s.log.text, /navigation refused: data:text\/plain,refused/);
    // The page stays where it was.
    assert.match(await s.url(), /^kavix:\/\/app\//);
  });

  test('the preferences dialog stores the wheel setting only when saved', async () => {
    const stored = `return localStorage.getItem('kavix.preferences');`;
    const menuShown = 'return !!document.querySelector(".sidebar-tools-menu");';
    const open = async () => {
      // A press that lands before the page is ready opens nothing: press again.
      await waitFor('the tools menu', async () => {
        await s.execute(click, 'button', '库工具');
        try {
          return await waitFor('the menu', () => s.execute(menuShown), 3000);
        } catch {
          return false;
        }
      });
      await clickOn(s, '.sidebar-tools-menu .tool-row', '偏好设置');
      await waitFor('the dialog', () => s.execute('return !!document.querySelector(".preferences-modal");'));
    };
    const chosen = `return [...document.querySelectorAll('.scroll-behavior-card')].map((b) => [b.textContent.trim(), b.getAttribute('aria-pressed')]);`;
    await open();
    assert.deepEqual(await s.execute(chosen), [
      ['垂直滚动', 'false'],
      ['缩放图片', 'true'],
      ['左右翻页', 'false'],
    ]);
    await clickOn(s, '.scroll-behavior-card', '左右翻页');
    await clickOn(s, '.preferences-modal button', '保存设置');
    await waitFor('the dialog to close', () => s.execute('return !document.querySelector(".preferences-modal");'));
    assert.equal(await s.execute(stored), '{"scrollBehavior":"paging"}');
    // A choice closed with Escape is not stored.
    await open();
    await clickOn(s, '.scroll-behavior-card', '垂直滚动');
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
    await waitFor('the dialog to close', () => s.execute('return !document.querySelector(".preferences-modal");'));
    assert.equal(await s.execute(stored), '{"scrollBehavior":"paging"}');
  });
});

describe('the preview window', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '预览.library', count: 6 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the library', () => s.execute('return !!document.querySelector(".item-card");'));
  });
  after(() => s?.close());

  test('opens on the asked item of the open library and steps to the next one', async () => {
    const listed = await s.invoke('list_items', { params: {}, expectedRoot: root });
    const ids = listed.ok.map((e) => e.id);
    const names = new Map(readItems(root).map((i) => [i.id, i.name]));
    const main = (await s.windowHandles())[0];
    assert.deepEqual(await s.invoke('open_preview_window', { id: ids[0], library: root }), { ok: null });
    const other = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== main));
    await s.switchTo(other);
    assert.deepEqual(await s.execute('return window.__KAVIX_PREVIEW__;'), { id: ids[0], library: root });
    const title = `const t = document.querySelector('.viewer-topbar'); return t ? t.innerText : '';`;
    await waitFor('the first item in the viewer', async () => (await s.execute(title)).includes(names.get(ids[0])));
    assert.ok((await s.execute(title)).includes(`1 / ${ids.length}`));
    await waitFor('the next button', () => s.execute(click, 'button', '下一张 (→)'));
    await waitFor('the next item in the viewer', async () => (await s.execute(title)).includes(names.get(ids[1])));
    assert.ok((await s.execute(title)).includes(`2 / ${ids.length}`));
  });
});

describe('the viewer panels on real files', () => {
  let s;
  let lib;
  let downloads;
  let main;
  before(async () => {
    lib = panelLibrary();
    const d = downloadEnv();
    downloads = d.downloads;
    s = await startSession({ args: ['--library', lib.root], env: d.env });
    await waitFor('the library', () => s.execute('return !!document.querySelector(".item-card");'));
    main = (await s.windowHandles())[0];
  });
  after(() => s?.close());

  test('the palette of a two-colour picture gives both colours with their shares', async () => {
    await previewWindow(s, main, lib.twoColour.id, lib.root);
    const swatches = await waitFor('the palette', () =>
      s.execute(`const b = [...document.querySelectorAll('.image-palette__swatch')];
        return b.length ? b.map((e) => [e.querySelector('code').textContent, e.querySelector('.image-palette__ratio').textContent]) : null;`),
    );
    assert.deepEqual(swatches, [
      ['#FF0000', '75%'],
      ['#0000FF', '25%'],
    ]);
    await closeWindow(s);
  });

  test('guides export as SVG and OBJ with their names and text, and a second export keeps the first', async () => {
    await previewWindow(s, main, lib.twoColour.id, lib.root);
    await clickOn(s, 'button', '构图工具');
    await clickOn(s, '.composition-menu button', '三分线');
    await clickOn(s, 'button', '构图工具');
    await clickOn(s, '.composition-menu button', '导出 SVG');
    await clickOn(s, '.composition-menu button', '导出图像平面 OBJ');
    const files = ['a_b_双色-guides.svg', 'a_b_双色-guides.obj'];
    const got = await waitFor('the exports', () => finished(downloads, files));
    // Thirds of 80 × 40, strokes 0.0018 × 80 wide.
    const s0 = 0.0018 * 80;
    const line = (x1, y1, x2, y2) => `<path d="M${x1.toFixed(3)} ${y1.toFixed(3)} L${x2.toFixed(3)} ${y2.toFixed(3)}"/>`;
    const paths = [line(80 / 3, 0, 80 / 3, 40), line(0, 40 / 3, 80, 40 / 3), line(160 / 3, 0, 160 / 3, 40), line(0, 80 / 3, 80, 80 / 3)].join('');
    assert.equal(
      got[files[0]],
      `<svg xmlns="http://www.w3.org/2000/svg" width="80" height="40" viewBox="0 0 80 40" fill="none" stroke="#eeeeee" stroke-width="${s0}" stroke-linecap="round" stroke-linejoin="round">\n` +
        `<g id="composition"><g stroke="#181818" stroke-width="${2.2 * s0}">${paths}</g>${paths}</g>\n\n\n</svg>\n`,
    );
    const v = (x, y) => `v ${((x - 40) / 80).toFixed(6)} ${((20 - y) / 80).toFixed(6)} 0.000000`;
    const runs = [
      [80 / 3, 0, 80 / 3, 40],
      [0, 40 / 3, 80, 40 / 3],
      [160 / 3, 0, 160 / 3, 40],
      [0, 80 / 3, 80, 80 / 3],
    ].flatMap(([x1, y1, x2, y2], i) => ['g composition', v(x1, y1), v(x2, y2), `l ${2 * i + 1} ${2 * i + 2}`]);
    assert.equal(
      got[files[1]],
      [
        '# Kavix composition guides',
        '# Reference image XY plane, Z=0. Centre is origin, +Y up, longest image edge is one unit.',
        '# Image 80 x 40',
        'o kavix_guides',
        ...runs,
      ].join('\n') + '\n',
    );
    await clickOn(s, '.composition-menu button', '导出 SVG');
    const again = await waitFor('the second export', () => finished(downloads, [...files, 'a_b_双色-guides (1).svg']));
    assert.equal(again[files[0]], got[files[0]]);
    assert.equal(again['a_b_双色-guides (1).svg'], got[files[0]]);
    await closeWindow(s);
  });

  test('a GIF plays frame by frame: each step draws another frame', async () => {
    await previewWindow(s, main, lib.gif.id, lib.root);
    await clickOn(s, 'button', '暂停 (Space)');
    // Wherever the pause landed, three steps back reach the first frame.
    for (let i = 0; i < 3; i++) await clickOn(s, 'button', '上一帧 ([)');
    const state = `const t = document.querySelector('.viewer-gif-frame');
      const c = document.querySelector('.viewer canvas');
      if (!t || !c || !c.width) return null;
      return [t.textContent, [...c.getContext('2d').getImageData(1, 1, 1, 1).data]];`;
    // Frame number and drawn pixel after each step; no wrap past the end.
    const want = [
      ['1/3', [255, 0, 0, 255]],
      ['2/3', [0, 255, 0, 255]],
      ['3/3', [0, 0, 255, 255]],
      ['3/3', [0, 0, 255, 255]],
    ];
    for (let i = 0; i < want.length; i++) {
      if (i > 0) await clickOn(s, 'button', '下一帧 (])');
      let last;
      try {
        await waitFor(`frame ${want[i][0]}`, async () => {
          last = await s.execute(state);
          return JSON.stringify(last) === JSON.stringify(want[i]);
        }, 10_000);
      } catch (e) {
        assert.deepEqual(last, want[i], `step ${i}: ${e.message}`);
      }
    }
    await closeWindow(s);
  });
});
