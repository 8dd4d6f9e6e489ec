// Working on items in the real program: renaming, trashing with a failure,
// tags through the inspector and the tag clipboard, the viewer with its keys
// and wheel, and the file actions. Only the desktop's default program and
// file manager are stood in for (KAVIX_E2E_OPENER_LOG records them); the
// clipboard is the display's own and is read back from it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gradientPng, itemRecord, libraryRoot, readItems } from './lib/library.mjs';
import { click, doubleClick } from './lib/pages.mjs';
import { KAVIX, startSession, waitFor } from './lib/webdriver.mjs';

const KEY = { Enter: '\uE007', Delete: '\uE017', F2: '\uE032', Escape: '\uE00C', Control: '\uE009', Shift: '\uE008', ArrowRight: '\uE014', ArrowLeft: '\uE012' };
const CLIPBOARD_TOOL = path.join(path.dirname(KAVIX ?? '.'), 'tests', 'tools', 'clipboard_text');

// Items whose files hold pictures of exactly their recorded size.
const SIZES = [
  [240, 160],
  [200, 300],
  [320, 180],
];

function makeItems(extra = {}) {
  const root = libraryRoot('items.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({ folders: [{ id: 'F1', name: '客户项目', children: [] }], smartFolders: [], quickAccess: [], tagsGroups: [], modificationTime: 1, applicationVersion: '4.0.0' }),
  );
  SIZES.forEach(([width, height], i) => {
    const n = i + 1;
    const meta = { ...itemRecord(n), ext: 'png', width, height, tags: [], folders: [], isDeleted: false, url: '', annotation: '', ...(extra[n] ?? {}) };
    meta.name = `item ${n}`;
    const dir = path.join(root, 'images', `${meta.id}.info`);
    fs.mkdirSync(dir, { recursive: true });
    const png = gradientPng(width, height, n);
    meta.size = png.length;
    fs.writeFileSync(path.join(dir, `${meta.name}.png`), png);
    fs.writeFileSync(path.join(dir, 'metadata.json'), JSON.stringify(meta));
  });
  return root;
}

const idOf = (n) => itemRecord(n).id;
const metaOf = (root, n) => readItems(root).find((i) => i.id === idOf(n));

const card = (n) => `.item-card[data-id="${idOf(n)}"]`;

// A Ctrl+click that adds a card to the selection.
async function addCard(s, n) {
  await s.execute(
    `document.querySelector('.item-card[data-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));`,
    idOf(n),
  );
}

// Presses `key` with the modifiers held.
async function press(s, key, mods = []) {
  const actions = [...mods.map((m) => ({ type: 'keyDown', value: m })), { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, ...mods.reverse().map((m) => ({ type: 'keyUp', value: m }))];
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  await s.cmd('DELETE', '/actions');
}

const page = {
  selected: `return [...document.querySelectorAll('.item-card.is-selected')].map((e) => e.dataset.id).sort();`,
  cards: `return [...document.querySelectorAll('.item-card')].map((e) => e.dataset.id).sort();`,
  toasts: `return [...document.querySelectorAll('.toast')].map((t) => ({ role: t.getAttribute('role'), text: t.innerText.trim() }));`,
  // Sets a field's value the way typing does, so the page sees an input event.
  type: `const [css, value] = arguments;
    const el = document.querySelector(css);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));`,
  choose: `const [css, value] = arguments;
    const el = document.querySelector(css);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('change', { bubbles: true }));`,
  clickButton: `const [scope, text] = arguments;
    const b = [...document.querySelectorAll(scope + ' button')].find((x) => x.textContent.trim() === text || x.getAttribute('aria-label') === text);
    if (!b || b.disabled) return false;
    b.click();
    return true;`,
  inspectorTags: `return [...document.querySelectorAll('.library-inspector .inspector-tag')].map((t) => ({ text: t.innerText.trim(), partial: t.classList.contains('is-partial') }));`,
  statusSelect: `const s = document.querySelector('.library-inspector select[aria-label="参考状态"]');
    return s ? s.options[s.selectedIndex].textContent : null;`,
  // A right click on a card; the X server's own right button cannot be
  // driven here (WebDriver releases every button as the left one).
  contextMenu: `const card = document.querySelector('.item-card[data-id="' + arguments[0] + '"]');
    const r = card.getBoundingClientRect();
    card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20, button: 2 }));`,
  viewer: `const v = document.querySelector('.viewer');
    if (!v) return null;
    const img = v.querySelector('img.viewer-image.is-loaded');
    return {
      title: v.querySelector('.viewer-title strong')?.textContent ?? '',
      position: v.querySelector('.viewer-title span')?.textContent ?? '',
      zoom: v.querySelector('.viewer-zoom-value')?.textContent ?? '',
      natural: img ? [img.naturalWidth, img.naturalHeight] : null,
      src: img ? img.getAttribute('src') : null,
    };`,
  wheel: `const stage = document.querySelector('.viewer-stage');
    const r = stage.getBoundingClientRect();
    stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: arguments[0], clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, ctrlKey: true }));`,
};

async function waitToast(s, role, pattern, what) {
  let last = [];
  try {
    await waitFor(what, async () => {
      last = await s.execute(page.toasts);
      return last.some((t) => t.role === role && pattern.test(t.text));
    });
  } catch (e) {
    assert.fail(`${what}: ${e.message}; toasts ${JSON.stringify(last)}`);
  }
  return last;
}

async function openOn(root, env = {}) {
  const s = await startSession({ args: ['--library', root], env });
  await waitFor('the grid', async () => (await s.execute(page.cards)).length === 3);
  return s;
}

describe('renaming and trashing', () => {
  let s;
  let root;
  before(async () => {
    root = makeItems();
    s = await openOn(root);
  });
  after(() => s?.close());

  test('F2 and the dialog rename the item and its file on disk', async () => {
    await click(s, card(1));
    await waitFor('the selection', async () => (await s.execute(page.selected)).join() === idOf(1));
    await press(s, KEY.F2);
    await waitFor('the rename dialog', () => s.execute(`return document.querySelector('.asset-action-dialog input[aria-label="新素材名称"]')?.value ?? null;`));
    assert.equal(await s.execute(`return document.querySelector('.asset-action-dialog input').value;`), 'item 1');
    await s.execute(page.type, '.asset-action-dialog input', '  新名字  ');
    assert.ok(await s.execute(page.clickButton, '.asset-action-dialog', '保存'));
    await waitFor('the dialog to close', async () => !(await s.execute(`return !!document.querySelector('.asset-action-dialog');`)));
    const dir = path.join(root, 'images', `${idOf(1)}.info`);
    assert.equal(metaOf(root, 1).name, '新名字');
    assert.ok(fs.existsSync(path.join(dir, '新名字.png')));
    assert.ok(!fs.existsSync(path.join(dir, 'item 1.png')));
    await waitToast(s, 'status', /^已更新 1 项素材/, 'the success toast');
  });

  test('trashing three items where one fails counts two and keeps the failed one selected', async () => {
    // A record that is not an object cannot be written.
    fs.writeFileSync(path.join(root, 'images', `${idOf(2)}.info`, 'metadata.json'), '[]');
    await press(s, 'a', [KEY.Control]);
    await waitFor('all selected', async () => (await s.execute(page.selected)).length === 3);
    await press(s, KEY.Delete);
    const toasts = await waitToast(s, 'alert', /^1 项写入失败。/, 'the error toast');
    assert.ok(toasts.some((t) => t.role === 'alert' && t.text.includes('条目元数据必须为 JSON 对象')), JSON.stringify(toasts));
    await waitToast(s, 'status', /^已移到回收站 2 项素材/, 'the success toast');
    await waitFor('the trashed items to leave', async () => (await s.execute(page.cards)).join() === idOf(2));
    assert.deepEqual(await s.execute(page.selected), [idOf(2)]);
    assert.equal(metaOf(root, 1)?.isDeleted, true);
    assert.equal(metaOf(root, 3)?.isDeleted, true);
  });

  test('the trash view restores an item through its menu', async () => {
    await press(s, '7', [KEY.Control]);
    await waitFor('the trash view', async () => (await s.execute(page.cards)).join() === [idOf(1), idOf(3)].sort().join());
    await s.execute(page.contextMenu, idOf(3));
    await waitFor('the item menu', () => s.execute(`return !!document.querySelector('.asset-context-menu');`));
    const entries = await s.execute(`return [...document.querySelectorAll('.asset-context-menu [data-action]')].map((b) => b.dataset.action);`);
    assert.deepEqual(entries, ['open', 'window', 'system', 'reveal', 'copy', 'restore']);
    assert.ok(await s.execute(page.clickButton, '.asset-context-menu', '恢复素材'));
    await waitToast(s, 'status', /^已恢复 1 项素材/, 'the restore toast');
    assert.equal(metaOf(root, 3).isDeleted, false);
    await waitFor('the restored item to leave the trash', async () => (await s.execute(page.cards)).join() === idOf(1));
  });
});

describe('tags and reference status', () => {
  let s;
  let root;
  before(async () => {
    root = makeItems({ 1: { tags: ['猫', 'Kavix/参考状态/候选'] }, 3: { tags: ['夜景'] } });
    s = await openOn(root);
  });
  after(() => s?.close());

  test('a tag added to two items through the inspector shows as partial over three', async () => {
    await click(s, card(1));
    await addCard(s, 2);
    await waitFor('two selected', async () => (await s.execute(page.selected)).length === 2);
    await s.execute(page.type, '.library-inspector input[aria-label="新标签"]', '参考');
    assert.ok(await s.execute(page.clickButton, '.library-inspector', '添加标签'));
    await waitFor('the tag on disk', () => metaOf(root, 1).tags.includes('参考') && metaOf(root, 2).tags.includes('参考'));
    assert.ok(!metaOf(root, 3).tags.includes('参考'));
    await addCard(s, 3);
    await waitFor('three selected', async () => (await s.execute(page.selected)).length === 3);
    let tags;
    await waitFor('partial counts', async () => {
      tags = await s.execute(page.inspectorTags);
      return tags.some((t) => t.text.startsWith('参考'));
    });
    // The reference status is no tag here.
    assert.deepEqual(
      tags.map((t) => [t.text.replace(/\s+/g, ' '), t.partial]).sort(),
      [
        ['参考 2', true],
        ['夜景 1', true],
        ['猫 1', true],
      ],
    );
    // Item 1 has a status, items 2 and 3 have none.
    assert.equal(await s.execute(page.statusSelect), '所选素材状态不同');
  });

  test('choosing a status for mixed items gives each exactly that status', async () => {
    await s.execute(page.choose, '.library-inspector select[aria-label="参考状态"]', 'selected');
    await waitFor('the status on disk', () => [1, 2, 3].every((n) => metaOf(root, n).tags.includes('Kavix/参考状态/已选用')));
    for (const n of [1, 2, 3]) assert.ok(!metaOf(root, n).tags.includes('Kavix/参考状态/候选'), `item ${n}`);
    await waitFor('the shared status', async () => (await s.execute(page.statusSelect)) === '已选用');
  });

  test('tags copied from one item are pasted onto another', async () => {
    await click(s, card(3));
    await waitFor('item 3 alone', async () => (await s.execute(page.selected)).join() === idOf(3));
    await press(s, 'c', [KEY.Control, KEY.Shift]);
    // Item 3 carries one tag besides its status.
    await waitToast(s, 'status', /^已复制 1 个标签/, 'the copy toast');
    await click(s, card(2));
    await waitFor('item 2 alone', async () => (await s.execute(page.selected)).join() === idOf(2));
    await press(s, 'v', [KEY.Control, KEY.Shift]);
    await waitFor('the pasted tags on disk', () => metaOf(root, 2).tags.includes('夜景'));
    const tags = metaOf(root, 2).tags;
    assert.ok(tags.includes('参考') && tags.includes('Kavix/参考状态/已选用'), JSON.stringify(tags));
  });
});

describe('the viewer', () => {
  let s;
  let root;
  before(async () => {
    root = makeItems();
    s = await openOn(root);
  });
  after(() => s?.close());

  const viewer = () => s.execute(page.viewer);

  async function shows(n) {
    const [w, h] = SIZES[n - 1];
    let v;
    await waitFor(`item ${n} in the viewer`, async () => {
      v = await viewer();
      return v?.natural !== null && v?.src?.includes(idOf(n));
    });
    // The picture itself, at its own size, through the media scheme.
    assert.deepEqual(v.natural, [w, h]);
    assert.match(v.src, /\/full\//);
    assert.match(v.title, new RegExp(`\\(${w}×${h}\\)$`));
    return v;
  }

  test('opens by double-click, pages with the arrows, zooms with keys and wheel, and closes', async () => {
    await doubleClick(s, card(2));
    const first = await shows(2);
    const at = Number(first.position.split(' / ')[0]);
    assert.equal(first.zoom, '100%');
    const items = await s.execute(`return [...document.querySelectorAll('.item-card')].length;`);
    assert.match(first.position, new RegExp(` / ${items}$`));

    await press(s, KEY.ArrowRight);
    await waitFor('the next item', async () => Number((await viewer()).position.split(' / ')[0]) === at + 1);
    await press(s, KEY.ArrowLeft);
    await waitFor('back again', async () => (await viewer()).position === first.position);
    await shows(2);

    await press(s, '+');
    await waitFor('200 %', async () => (await viewer()).zoom === '200%');
    await press(s, '-');
    await waitFor('100 % again', async () => (await viewer()).zoom === '100%');
    await s.execute(page.wheel, -240);
    await waitFor('a wheel zoom in', async () => parseInt((await viewer()).zoom, 10) > 100);

    await press(s, KEY.Escape);
    await waitFor('the viewer to close', async () => (await viewer()) === null);
  });

  // The tests' own presses: the program takes the double-click time the tests
  // give it, and two clicks a test makes apart stay two single clicks.
  test('a double click with a second between its clicks opens the viewer; two clicks in a row only select', async () => {
    await click(s, card(1));
    await click(s, card(1));
    await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    assert.equal(await viewer(), null);
    assert.deepEqual(await s.execute(page.selected), [idOf(1)]);
    await doubleClick(s, card(1), 1000);
    await shows(1);
    await press(s, KEY.Escape);
    await waitFor('the viewer to close', async () => (await viewer()) === null);
  });

  test('opens the selected item with Enter', async () => {
    await click(s, card(3));
    await waitFor('item 3 selected', async () => (await s.execute(page.selected)).join() === idOf(3));
    await press(s, KEY.Enter);
    await shows(3);
    await press(s, KEY.Escape);
    await waitFor('the viewer to close', async () => (await viewer()) === null);
  });
});

describe('file actions of the item menu', () => {
  let s;
  let root;
  let log;
  before(async () => {
    root = makeItems();
    log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-opener-')), 'opened');
    s = await openOn(root, { KAVIX_E2E_OPENER_LOG: log });
  });
  after(() => s?.close());

  async function menuEntry(n, label) {
    const shown = `return !!document.querySelector('.asset-context-menu');`;
    await s.execute(page.contextMenu, idOf(n));
    await waitFor('the item menu', () => s.execute(shown));
    assert.ok(await s.execute(page.clickButton, '.asset-context-menu', label), label);
  }

  test('"复制文件路径" puts the real path on the clipboard', async () => {
    await menuEntry(1, '复制文件路径');
    await waitToast(s, 'status', /^已复制文件路径/, 'the copy toast');
    const want = path.join(root, 'images', `${idOf(1)}.info`, 'item 1.png');
    const got = execFileSync(CLIPBOARD_TOOL, { encoding: 'utf8' });
    assert.equal(got, want);
  });

  test('"用默认应用打开" hands the item\'s path to the opener', async () => {
    await menuEntry(3, '用默认应用打开');
    const want = `open ${path.join(root, 'images', `${idOf(3)}.info`, 'item 3.png')}\n`;
    await waitFor('the opener', () => fs.existsSync(log) && fs.readFileSync(log, 'utf8') === want);
  });
});
