// The library workspace on the real program: opening libraries, what the
// grid shows for each view, and reloads driven by native events. What the
// grid should show is read from the library's own files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { expectedIds, itemRecord, makeLibrary, readItems, selections, writeItem } from './lib/library.mjs';
import { KAVIX, reloadPage, startSession, waitFor } from './lib/webdriver.mjs';

// Top-level folders of the generated libraries.
const FOLDERS_TOP = 2;
const ARTEFACTS = path.join(path.dirname(KAVIX ?? '.'), 'e2e-artifacts');

const page = {
  shownIds: `return [...document.querySelectorAll('.item-card')].map((e) => e.dataset.id).sort();`,
  status: `const s = document.querySelector('.status-bar'); return s ? s.innerText : '';`,
  welcome: `return !!document.querySelector('.empty-state');`,
  libraryName: `const n = document.querySelector('.library-card__name'); return n ? n.textContent : null;`,
  toasts: `return [...document.querySelectorAll('.toast')].map((t) => ({ role: t.getAttribute('role'), text: t.innerText.trim() }));`,
  clickRow: `const [kind, label] = arguments;
    const sel = { view: '.nav-row', folder: '.sidebar-tree .folder-row', tag: '.sidebar-tag' }[kind];
    // The tag list starts folded.
    const fold = document.querySelector('.sidebar-tags [aria-expanded="false"]');
    if (kind === 'tag' && fold) fold.click();
    const row = [...document.querySelectorAll(sel)].find((r) => r.querySelector(kind === 'view' ? '.nav-label' : '.folder-name').textContent.trim() === label);
    if (!row) return false;
    row.click();
    return true;`,
  // Sets the search text the way typing does, so the page sees an input event.
  search: `const input = document.querySelector('input[aria-label="搜索素材"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
    input.dispatchEvent(new Event('input', { bubbles: true }));`,
  clickText: `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!el) return false;
    el.click();
    return true;`,
};

// Many cards in one screen, so the grid renders every card of a small view.
async function compactGrid(s) {
  await s.execute(`localStorage.setItem('kavix.column-width', '100'); localStorage.setItem('kavix.layout', 'square'); location.reload();`);
  await waitFor('the reloaded page', () => s.execute('return document.readyState === "complete" && !!document.querySelector(".status-bar");'));
}

// Waits until the grid shows exactly `want` and no load is running.
async function gridShows(s, want, what) {
  let last;
  try {
    await waitFor(what, async () => {
      last = await s.execute(page.shownIds);
      const status = await s.execute(page.status);
      return !status.includes('正在更新') && JSON.stringify(last) === JSON.stringify(want);
    });
  } catch (e) {
    assert.deepEqual(last, want, `${what}: ${e.message}`);
  }
}

function visibleLine(n) {
  return `${n.toLocaleString('zh-CN')} 项可见`;
}

function answerFile() {
  return path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-dialog-')), 'answer');
}

describe('a library given on the command line', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '素材 演示.library' });
    s = await startSession({ args: ['--library', root] });
    await compactGrid(s);
  });
  after(() => s?.close());

  test('opens at start with every item not in the trash', async () => {
    const want = expectedIds(root, selections.all);
    await gridShows(s, want, 'the start-up library');
    assert.equal(await s.execute(page.libraryName), '素材 演示.library');
    const status = await s.execute(page.status);
    assert.match(status, new RegExp(`${FOLDERS_TOP} 个文件夹 · ${readItems(root).length} 项`));
    assert.ok(status.includes(visibleLine(want.length)), status);
  });

  const cases = [
    ['the unfiled view', 'view', '未分类', selections.unfiled],
    ['the untagged view', 'view', '未加标签', selections.untagged],
    ['the trash', 'view', '回收站', selections.trash],
    ['a folder', 'folder', '夜景', selections.folder('F3')],
    ['a parent folder, which lists its own items only', 'folder', '客户项目', selections.folder('F1')],
    ['a tag', 'tag', '猫', selections.tag('猫')],
    ['the all view again', 'view', '全部素材', selections.all],
  ];
  for (const [name, kind, label, select] of cases) {
    test(`${name} narrows the grid to its items`, async () => {
      assert.ok(await s.execute(page.clickRow, kind, label), `no sidebar row ${label}`);
      await gridShows(s, expectedIds(root, select), name);
    });
  }

  test('a search narrows the grid and clearing it shows all again', async () => {
    await s.execute(page.clickRow, 'view', '全部素材');
    for (const q of ['夜景', 'EXAMPLE.COM', '写真 0']) {
      await s.execute(page.search, q);
      await gridShows(s, expectedIds(root, selections.query(q)), `the search ${q}`);
    }
    await s.execute(page.search, '');
    await gridShows(s, expectedIds(root, selections.all), 'the cleared search');
  });

  test('a screenshot of the workspace with Chinese text', async () => {
    // Without the inspector every card of the library fits in the window, so none waits as a lazy image.
    await s.execute(`localStorage.setItem('kavix.column-width', '220'); localStorage.setItem('kavix.layout', 'masonry'); localStorage.setItem('kavix.inspector-visible', 'false');`);
    await reloadPage(s);
    await gridShows(s, expectedIds(root, selections.all), 'the reloaded workspace');
    // Every card shows its real picture through the media scheme.
    await waitFor('the thumbnails', () =>
      s.execute(`const cards = document.querySelectorAll('.item-card');
        const shown = [...document.querySelectorAll('.item-card__thumb.is-loaded')].filter((img) => img.naturalWidth > 0);
        return cards.length > 0 && shown.length === cards.length;`));
    // Two frames, so the screenshot sees the painted page rather than the reload's blank one.
    await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    const file = path.join(ARTEFACTS, 'workspace.png');
    await s.screenshot(file);
    assert.ok(fs.statSync(file).size > 10_000);
  });
});


describe('opening libraries from the workspace', () => {
  let s;
  let answers;
  let first;
  let second;
  before(async () => {
    first = makeLibrary({ name: '第一.library' });
    second = makeLibrary({ name: '第二.library', count: 7, prefix: '乙-' });
    answers = answerFile();
    s = await startSession({ env: { KAVIX_E2E_FILE_DIALOG: answers } });
    await compactGrid(s);
  });
  after(() => s?.close());

  test('without a start-up library the welcome screen offers the folder picker', async () => {
    assert.equal(await s.execute(page.welcome), true);
    assert.ok((await s.execute(page.status)).startsWith('尚未打开素材库'));
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    await s.screenshot(path.join(ARTEFACTS, 'welcome.png'));
  });

  test('a cancelled picker leaves the welcome screen', async () => {
    fs.writeFileSync(answers, '');
    assert.ok(await s.execute(page.clickText, '选择 .library 文件夹'));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await s.execute(page.welcome), true);
    assert.deepEqual(await s.execute(page.toasts), []);
  });

  test('the welcome screen opens the chosen library', async () => {
    fs.writeFileSync(answers, first);
    assert.ok(await s.execute(page.clickText, '选择 .library 文件夹'));
    await gridShows(s, expectedIds(first, selections.all), 'the first library');
    assert.equal(await s.execute(`return localStorage.getItem('kavix.last-library');`), first);
  });

  test('a second library replaces the first one shown', async () => {
    assert.ok(await s.execute(page.clickRow, 'tag', '猫'));
    await gridShows(s, expectedIds(first, selections.tag('猫')), 'a tag of the first library');
    fs.writeFileSync(answers, second);
    assert.ok(await s.execute(page.clickText, '切换'));
    await gridShows(s, expectedIds(second, selections.all), 'the second library in its all view');
    assert.equal(await s.execute(page.libraryName), '第二.library');
    assert.equal(await s.execute(`return localStorage.getItem('kavix.last-library');`), second);
  });

  test('a failing open shows the welcome screen with the native message', async () => {
    const missing = path.join(path.dirname(second), '不存在.library');
    const native = await s.invoke('open_library', { path: missing });
    assert.ok(native.error, 'the native open should fail');
    fs.writeFileSync(answers, missing);
    assert.ok(await s.execute(page.clickText, '切换'));
    await waitFor('the welcome screen', () => s.execute(page.welcome));
    await waitFor('the error toast', async () => (await s.execute(page.toasts)).length > 0);
    assert.deepEqual(await s.execute(page.toasts), [{ role: 'alert', text: native.error }]);
    assert.equal(await s.execute(`return localStorage.getItem('kavix.last-library');`), null);
    assert.deepEqual(await s.execute(page.shownIds), []);
  });
});

describe('the last library at the next start', () => {
  test('is opened again when no start-up library is given', async () => {
    const root = makeLibrary({ name: '上次.library', count: 5 });
    const answers = answerFile();
    fs.writeFileSync(answers, root);
    let s = await startSession({ env: { KAVIX_E2E_FILE_DIALOG: answers } });
    const profile = s.profile;
    try {
      await waitFor('the welcome screen', () => s.execute(page.welcome));
      assert.ok(await s.execute(page.clickText, '选择 .library 文件夹'));
      await gridShows(s, expectedIds(root, selections.all), 'the chosen library');
    } finally {
      await s.close();
    }
    s = await startSession({ env: { KAVIX_DESKTOP_PROFILE: profile } });
    try {
      await gridShows(s, expectedIds(root, selections.all), 'the library of the last run');
    } finally {
      await s.close();
    }
  });
});

describe('changes found by the background index check', () => {
  test('a new item folder written between runs appears once the check ends', async () => {
    const root = makeLibrary({ name: '采集.library', count: 6 });
    let s = await startSession({ args: ['--library', root] });
    const profile = s.profile;
    try {
      await gridShows(s, expectedIds(root, selections.all), 'the first run');
      // The index file the next start opens from.
      const dir = path.join(profile, 'cache', 'library-index');
      await waitFor('the index file', () => fs.existsSync(dir) && fs.readdirSync(dir).some((f) => f.endsWith('.json')));
    } finally {
      await s.close();
    }
    writeItem(root, { ...itemRecord(40), name: '新采集 夜景', folders: [], isDeleted: false });
    s = await startSession({ args: ['--library', root], env: { KAVIX_DESKTOP_PROFILE: profile } });
    try {
      await gridShows(s, expectedIds(root, selections.all), 'the list with the captured item');
      await waitFor('the ready state', async () => (await s.execute(page.status)).includes('本地库就绪'));
    } finally {
      await s.close();
    }
  });
});

describe('a large list answer', () => {
  let s;
  let root;
  before(async () => {
    // Names with characters of every UTF-8 length, one outside the BMP.
    root = makeLibrary({ name: '大.library', count: 2000, prefix: 'é😀 ' });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the opened library', async () => (await s.execute(page.status)).includes('本地库就绪'));
  });
  after(() => s?.close());

  test('reaches the page whole through the command client', async () => {
    const r = await s.invoke('list_items', { params: { view: 'trash' }, expectedRoot: root });
    const all = await s.invoke('list_items', { params: {}, expectedRoot: root });
    assert.ok(r.ok && all.ok, JSON.stringify(r.error ?? all.error));
    assert.deepEqual(r.ok.map((i) => i.id).sort(), expectedIds(root, selections.trash));
    assert.deepEqual(all.ok.map((i) => i.id).sort(), expectedIds(root, selections.all));
    const byId = new Map(readItems(root).map((i) => [i.id, i]));
    for (const item of all.ok) assert.equal(item.name, byId.get(item.id).name);
  });

  test('arrives through the page extension', async () => {
    const tag = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.kavix.postMessage(
         JSON.stringify({ cmd: 'list_items', args: { params: {}, expectedRoot: arguments[0] } })).then((r) => done(r[0]));`,
      root,
    );
    assert.equal(tag, '3');
  });
});

// A copy of the program without its page extension beside it parks large
// answers for the page to read from the program's scheme.
describe('a large list answer without the page extension', () => {
  let s;
  let root;
  let aloneDir;
  before(async () => {
    root = makeLibrary({ name: '停.library', count: 2000, prefix: 'é😀 ' });
    aloneDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-alone-'));
    const alone = path.join(aloneDir, 'kavix');
    fs.copyFileSync(KAVIX, alone);
    fs.chmodSync(alone, 0o755);
    s = await startSession({ args: ['--library', root], binary: alone });
    await waitFor('the opened library', async () => (await s.execute(page.status)).includes('本地库就绪'));
  });
  after(async () => {
    await s?.close();
    // The copy is the size of the whole program.
    fs.rmSync(aloneDir, { recursive: true, force: true });
  });

  test('reaches the page whole through the command client', async () => {
    const all = await s.invoke('list_items', { params: {}, expectedRoot: root });
    assert.ok(all.ok, JSON.stringify(all.error));
    const byId = new Map(readItems(root).map((i) => [i.id, i]));
    assert.deepEqual(all.ok.map((i) => i.id).sort(), expectedIds(root, selections.all));
    for (const item of all.ok) assert.equal(item.name, byId.get(item.id).name);
  });

  test('is read once from its address, by its own window only', async () => {
    const got = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const r = await window.webkit.messageHandlers.kavix.postMessage(
           JSON.stringify({ cmd: 'list_items', args: { params: {}, expectedRoot: arguments[0] } }));
         const url = r.slice(1);
         const first = await fetch(url, { cache: 'no-store' });
         const body = await first.text();
         const again = await fetch(url);
         const forged = await fetch(url.slice(0, -1) + (url.endsWith('0') ? '1' : '0'));
         done({ tag: r[0], url, first: first.status, count: JSON.parse(body).length, again: again.status, forged: forged.status });
       })().catch((e) => done({ error: String(e) }));`,
      root,
    );
    assert.equal(got.error, undefined);
    assert.equal(got.tag, '2');
    assert.match(got.url, /^kavix:\/\/app\/\.answer\/[0-9a-f]{64}$/);
    assert.deepEqual(
      { first: got.first, count: got.count, again: got.again, forged: got.forged },
      { first: 200, count: expectedIds(root, selections.all).length, again: 404, forged: 404 },
    );
  });
});
