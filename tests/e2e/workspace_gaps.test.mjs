// The workspace's keyboard and dialogs in the real program: the item menu
// opened by a real right click of the display takes the focus and gives it
// back; the plug-in manager holds the workspace's keys; the panel dialogs are
// readable in both themes; the folder menu keeps the focus the user moved;
// a new folder is shown at once; the capture panel stops asking when closed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gradientPng, itemId, itemRecord, makeLibrary, readItems, writeItemFile } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const KEY = { Delete: '\uE017', F2: '\uE032', Escape: '\uE00C', ArrowDown: '\uE015', ArrowUp: '\uE013', Home: '\uE011', End: '\uE010' };

async function press(s, key) {
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
  await s.cmd('DELETE', '/actions');
}

const xdotool = (...args) => execFileSync('xdotool', args, { env: process.env, encoding: 'utf8' });

const page = {
  click: `const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;`,
  tool: `document.querySelector('button[aria-label="库工具"]').click();
    const row = [...document.querySelectorAll('.sidebar-tools-menu .tool-row')].find((b) => b.textContent.trim() === arguments[0]);
    if (!row || row.disabled) return false;
    row.click();
    return true;`,
  clickText: `const [scope, text] = arguments;
    const el = [...document.querySelectorAll(scope + ' button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === text || b.textContent.trim() === text);
    if (!el || el.disabled) return false;
    el.click();
    return true;`,
  // What holds the focus, described so a failure says where it went.
  focus: `const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    if (a.closest('.asset-context-menu')) return 'menu:' + a.dataset.action;
    if (a.classList.contains('item-card')) return 'card:' + a.dataset.id;
    if (a.closest('.folder-tools')) return 'folder-tools:' + (a.getAttribute('aria-label') ?? a.textContent.trim());
    return a.tagName.toLowerCase() + '.' + a.className;`,
  toasts: `return [...document.querySelectorAll('.toast')].map((t) => t.innerText.trim());`,
  type: `const [selector, value] = arguments;
    const el = document.querySelector(selector);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`,
};

// Where the page's client area lies on the display: the pointer is moved by
// the display itself and the page reports where it saw it.
async function clientOrigin(s) {
  await s.execute(`window.__seen = null;
    window.addEventListener('mousemove', (e) => { window.__seen = [e.clientX, e.clientY]; }, { capture: true });`);
  const rect = await s.cmd('GET', '/window/rect');
  const at = [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];
  return waitFor('the pointer seen by the page', async () => {
    // Two moves: the display reports only changes of position.
    xdotool('mousemove', String(at[0] - 3), String(at[1] - 3));
    xdotool('mousemove', String(at[0]), String(at[1]));
    const seen = await s.execute('return window.__seen;');
    return seen && [at[0] - seen[0], at[1] - seen[1]];
  });
}

// A right click of the display's own mouse in the middle of an element.
async function rightClick(s, origin, selector) {
  const r = await s.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, selector);
  xdotool('mousemove', String(Math.round(origin[0] + r[0])), String(Math.round(origin[1] + r[1])));
  xdotool('click', '3');
}

describe('the item menu opened by a real right click', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '菜单.library', count: 4 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 4;`));
  });
  after(() => s?.close());

  test('takes the focus, moves it with the arrow keys and gives it back to the card on Escape', async () => {
    const origin = await clientOrigin(s);
    const card = `.item-card[data-id="${itemId(2)}"]`;
    const placed = `const m = document.querySelector('.asset-context-menu'); return !!m && getComputedStyle(m).visibility === 'visible';`;
    await rightClick(s, origin, card);
    await waitFor('the menu placed', () => s.execute(placed));
    await waitFor('the focus on the first entry', async () => (await s.execute(page.focus)) === 'menu:open');
    await press(s, KEY.ArrowDown);
    assert.equal(await s.execute(page.focus), 'menu:window');
    // Up past the first entry wraps to the last; Home and End jump.
    await press(s, KEY.ArrowUp);
    await press(s, KEY.ArrowUp);
    assert.equal(await s.execute(page.focus), 'menu:trash');
    await press(s, KEY.Home);
    assert.equal(await s.execute(page.focus), 'menu:open');
    await press(s, KEY.End);
    assert.equal(await s.execute(page.focus), 'menu:trash');
    await press(s, KEY.Escape);
    await waitFor('the menu closed', () => s.execute(`return !document.querySelector('.asset-context-menu');`));
    assert.equal(await s.execute(page.focus), `card:${itemId(2)}`);
    // The right click selected the card alone, and Escape in the menu did not clear it.
    assert.deepEqual(await s.execute(`return [...document.querySelectorAll('.item-card.is-selected')].map((c) => c.dataset.id);`), [itemId(2)]);
  });
});

describe('the plug-in manager', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '插件.library', count: 3 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 3;`));
  });
  after(() => s?.close());

  test('holds the workspace keys while it is open', async () => {
    assert.ok(await s.execute(page.click, `.item-card[data-id="${itemId(1)}"]`));
    await waitFor('the selection', () => s.execute(`return document.querySelectorAll('.item-card.is-selected').length === 1;`));
    await waitFor('the manager', () => s.execute(page.tool, '插件管理'));
    await waitFor('the manager open', () => s.execute(`return !!document.querySelector('.plugin-manager');`));
    await s.execute(`document.activeElement?.blur?.();`);
    await press(s, KEY.Delete);
    await press(s, KEY.F2);
    await press(s, '/');
    assert.equal(await s.execute(`return !!document.querySelector('.asset-action-dialog');`), false, 'F2 opened the rename dialog behind the manager');
    assert.notEqual(await s.execute(`return document.activeElement?.getAttribute('type');`), 'search', '"/" took the focus out of the manager');
    await press(s, KEY.Escape);
    await waitFor('the manager closed', () => s.execute(`return !document.querySelector('.plugin-manager');`));
    // With the manager gone the same keys reach the workspace again, in order:
    // once the rename dialog shows, the keys pressed before it have been seen.
    await press(s, KEY.F2);
    await waitFor('the rename dialog', () => s.execute(`return !!document.querySelector('.asset-action-dialog');`));
    assert.deepEqual(await s.execute(page.toasts), []);
    assert.equal(readItems(root).find((i) => i.id === itemId(1)).isDeleted, false);
  });
});

describe('a pack export', () => {
  let s;
  let root;
  let answers;
  before(async () => {
    root = makeLibrary({ name: '导出.library', count: 3 });
    const meta = JSON.parse(fs.readFileSync(path.join(root, 'metadata.json'), 'utf8'));
    meta.smartFolders = [{ id: 'S1', name: '规则甲', modificationTime: 1, conditions: [{ rules: [{ property: 'name', method: 'contain', value: '猫' }], match: 'AND' }], children: [] }];
    fs.writeFileSync(path.join(root, 'metadata.json'), JSON.stringify(meta));
    answers = path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-gaps-'))), 'answer');
    s = await startSession({ args: ['--library', root], env: { KAVIX_E2E_FILE_DIALOG: answers } });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 3;`));
  });
  after(() => s?.close());

  test('makes the whole workspace busy: edits read-only, keys and item writes refused', async () => {
    assert.ok(await s.execute(page.click, `.item-card[data-id="${itemId(1)}"]`));
    await waitFor('the inspector form', () => s.execute(`return !!document.querySelector('.library-inspector input[aria-label="名称"]');`));
    // Seen in the very render that shows the progress strip, whatever the
    // export's speed: what the panels show and what the keys do then.
    await s.execute(`window.__busySeen = null;
      const strip = document.querySelector('.app-progress');
      const seen = new MutationObserver(() => {
        if (!strip.classList.contains('is-active') || window.__busySeen) return;
        const name = document.querySelector('.library-inspector input[aria-label="名称"]');
        const tags = document.querySelector('.library-inspector input[aria-label="新标签"]');
        // The smart-folder menu goes with the tree's operations, not back to the folder entries.
        const menu = document.querySelector('.folder-tools');
        window.__busySeen = { nameReadOnly: name?.readOnly ?? null, tagDisabled: tags?.disabled ?? null,
          menu: menu ? [...menu.querySelectorAll('button')].map((b) => b.textContent.trim()).slice(0, 2) : null };
        for (const key of ['Delete', 'F2']) window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      });
      seen.observe(strip, { attributes: true });`);
    assert.ok(await s.execute(page.click, 'button[aria-label="规则甲的文件夹操作"]'));
    await waitFor('the smart-folder menu', () => s.execute(`return !!document.querySelector('.folder-tools');`));
    fs.writeFileSync(answers, path.join(path.dirname(answers), 'view.kavix'));
    await waitFor('the export', () => s.execute(page.tool, '导出当前视图'));
    await waitFor('the export done', () => s.execute(`return window.__busySeen !== null && !document.querySelector('.app-progress.is-active');`));
    assert.deepEqual(await s.execute('return window.__busySeen;'), { nameReadOnly: true, tagDisabled: true, menu: null });
    assert.ok((await s.execute(page.toasts)).some((t) => t.startsWith('已导出 3 项')), 'the export toast');
    assert.equal(await s.execute(`return !!document.querySelector('.asset-action-dialog');`), false, 'F2 opened the rename dialog during the export');
    // Not busy any more: F2 works, and Delete pressed during the export wrote nothing.
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true, cancelable: true }));`);
    await waitFor('the rename dialog', () => s.execute(`return !!document.querySelector('.asset-action-dialog');`));
    assert.equal(readItems(root).find((i) => i.id === itemId(1)).isDeleted, false);
  });
});

describe('the inspector form', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '检查器.library', count: 2 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 2;`));
  });
  after(() => s?.close());

  const nameField = '.library-inspector input[aria-label="名称"]';
  const state = `const f = document.querySelector(arguments[0]);
    return { value: f.value, alert: document.querySelector('.library-inspector [role="alert"]')?.textContent ?? null,
      selected: document.querySelectorAll('.item-card.is-selected').length };`;

  test('a refused save keeps the text, Escape restores it, Enter saves', async () => {
    const before = readItems(root).find((i) => i.id === itemId(1)).name;
    assert.ok(await s.execute(page.click, `.item-card[data-id="${itemId(1)}"]`));
    await waitFor('the inspector form', () => s.execute(`return !!document.querySelector(arguments[0]);`, nameField));
    await s.execute(page.type, nameField, '坏/名');
    await s.execute(`document.querySelector(arguments[0]).focus();`, nameField);
    await press(s, '\uE007');
    await waitFor('the refusal', async () => (await s.execute(state, nameField)).alert === '更改尚未保存，请重试');
    assert.equal((await s.execute(state, nameField)).value, '坏/名');
    assert.ok((await s.execute(page.toasts)).some((t) => t.includes('1 项写入失败')));
    assert.equal(readItems(root).find((i) => i.id === itemId(1)).name, before);

    await press(s, KEY.Escape);
    assert.deepEqual(await s.execute(state, nameField), { value: before, alert: null, selected: 1 });
    // A second Escape in the field is the form's and the field's alone: the selection stays.
    await press(s, KEY.Escape);
    assert.equal((await s.execute(state, nameField)).selected, 1);

    await s.execute(page.type, nameField, '  新名字 ');
    await press(s, '\uE007');
    await waitFor('the saved name', () => readItems(root).find((i) => i.id === itemId(1)).name === '新名字');
    await waitFor('the form showing the saved name', async () => (await s.execute(state, nameField)).value === '新名字');
    assert.equal((await s.execute(state, nameField)).alert, null);
  });
});

// WCAG relative luminance and contrast of two opaque colours.
const channel = (c) => {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The colours of a dialog's texts over their backgrounds: the nearest
// ancestor with a background of its own, blended over the panel.
const readColours = `const panel = document.querySelector(arguments[0]);
  const parse = (t) => { const m = t.match(/rgba?\\(([^)]+)\\)/); if (!m) return null; const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
  const bgOf = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) return c;
      if (e === panel) break;
    }
    return parse(getComputedStyle(panel).backgroundColor);
  };
  const texts = [...panel.querySelectorAll('h2, h3, small, p, li, strong, span, button, code, footer')]
    .filter((el) => el.offsetParent !== null && [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== ''));
  return {
    panel: parse(getComputedStyle(panel).backgroundColor),
    texts: texts.map((el) => ({ what: el.tagName.toLowerCase() + '.' + el.className + ' ' + el.textContent.trim().slice(0, 20), fg: parse(getComputedStyle(el).color), bg: bgOf(el), opacity: Number(getComputedStyle(el).opacity) })),
  };`;

describe('the plug-in manager and the capture panel in both themes', () => {
  let s;
  before(async () => {
    const root = makeLibrary({ name: '主题.library', count: 1 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 1;`));
  });
  after(() => s?.close());

  for (const theme of ['dark', 'light']) {
    for (const [tool, selector] of [['插件管理', '.plugin-manager'], ['浏览器采集', '.capture-panel']]) {
      test(`${tool} reads in the ${theme} theme`, async () => {
        if ((await s.execute(`return document.querySelector('.app').dataset.theme;`)) !== theme) {
          assert.ok(await s.execute(page.click, '.theme-toggle'));
          await waitFor(`the ${theme} theme`, async () => (await s.execute(`return document.querySelector('.app').dataset.theme;`)) === theme);
        }
        await waitFor(tool, () => s.execute(page.tool, tool));
        await waitFor(`${selector} open`, () => s.execute(`return !!document.querySelector(arguments[0]);`, selector));
        const { panel, texts } = await s.execute(readColours, selector);
        assert.equal(panel[3], 1, `${selector} has an opaque background`);
        // The panel follows the theme: dark panel in the dark theme, light in the light one.
        assert.equal(luminance(panel) < 0.2, theme === 'dark', `${selector} background ${panel} in the ${theme} theme`);
        assert.ok(texts.length >= 5, `texts found: ${texts.length}`);
        for (const t of texts) {
          const bg = t.bg[3] < 1 ? t.bg.slice(0, 3).map((c, i) => c * t.bg[3] + panel[i] * (1 - t.bg[3])) : t.bg;
          const fg = t.fg.slice(0, 3).map((c, i) => c * t.fg[3] * t.opacity + bg[i] * (1 - t.fg[3] * t.opacity));
          const ratio = contrast(fg, bg);
          // A disabled control is exempt; the panels have none at rest.
          assert.ok(ratio >= 4.5, `${t.what}: ${fg.map(Math.round)} on ${bg.map(Math.round)} is ${ratio.toFixed(2)}`);
        }
        await press(s, KEY.Escape);
        await waitFor(`${selector} closed`, () => s.execute(`return !document.querySelector(arguments[0]);`, selector));
      });
    }
  }
});

describe('folders in the sidebar', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '目录.library', count: 6 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the folder tree', () => s.execute(`return document.querySelectorAll('.folder-tools-trigger').length > 0;`));
  });
  after(() => s?.close());

  test('the folder menu keeps the focus the user moved when the page renders again', async () => {
    assert.ok(await s.execute(page.click, 'button[aria-label="夜景的文件夹操作"]'));
    await waitFor('the folder menu', async () => (await s.execute(page.focus)) === 'folder-tools:重命名');
    assert.ok(await s.execute(`const b = [...document.querySelectorAll('.folder-tools button')].find((x) => x.textContent.trim() === '移到顶层末尾'); b.focus(); return document.activeElement === b;`));
    // A toast renders the whole workspace again, the tree with it: here the
    // one a capture that made a folder shows, sent as the program sends it.
    await s.execute(`window.__KAVIX_EVENT__('kavix:capture-folder-created', { id: 'X1', name: '采集来的' });`);
    await waitFor('the toast', async () => (await s.execute(page.toasts)).includes('已建立文件夹 采集来的'));
    await s.execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    assert.equal(await s.execute(page.focus), 'folder-tools:移到顶层末尾');
    await press(s, KEY.Escape);
    await waitFor('the folder menu closed', () => s.execute(`return !document.querySelector('.folder-tools');`));
  });

  test('a new folder is shown at once with the search cleared and a toast', async () => {
    await s.execute(page.type, 'input[type="search"]', '夜景');
    assert.ok(await s.execute(page.clickText, '', '新建文件夹'));
    await waitFor('the new-folder form', () => s.execute(`return !!document.querySelector('.sidebar-folder-create input');`));
    assert.equal(await s.execute(`return document.querySelector('.sidebar-folder-create button').className;`), 'text-btn');
    await s.execute(page.type, '.sidebar-folder-create input', '  新品 ');
    assert.ok(await s.execute(page.clickText, '.sidebar-folder-create', '创建'));
    await waitFor('the toast', async () => (await s.execute(page.toasts)).includes('已创建文件夹 新品'));
    await waitFor('the new folder current', () =>
      s.execute(`const a = document.querySelector('.folder-row.is-active .folder-name'); return a?.textContent === '新品';`),
    );
    assert.equal(await s.execute(`return document.querySelector('input[type="search"]').value;`), '');
    assert.equal(await s.execute(`return !!document.querySelector('.sidebar-folder-create');`), false);
  });
});

describe('the capture panel', () => {
  let s;
  before(async () => {
    const root = makeLibrary({ name: '采集.library', count: 1 });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the cards', () => s.execute(`return document.querySelectorAll('.item-card').length === 1;`));
  });
  after(() => s?.close());

  test('asks for the service state while open and stops when closed', async () => {
    // Counted where every command leaves the page: the shell's message channel.
    await s.execute(`const channel = window.webkit.messageHandlers.kavix;
      const send = channel.postMessage;
      window.__asked = 0;
      channel.postMessage = function (message) {
        if (JSON.parse(message).cmd === 'capture_info') window.__asked += 1;
        return send.call(this, message);
      };`);
    await waitFor('the panel', () => s.execute(page.tool, '浏览器采集'));
    // The first answer at once, then one every 1.5 s.
    await waitFor('a second question', async () => (await s.execute('return window.__asked;')) >= 2, 10_000);
    await press(s, KEY.Escape);
    await waitFor('the panel closed', () => s.execute(`return !document.querySelector('.capture-panel');`));
    const asked = await s.execute('return window.__asked;');
    await s.execute('return new Promise((r) => setTimeout(r, 3500));');
    assert.equal(await s.execute('return window.__asked;'), asked);
  });
});

describe('the local viewer', () => {
  let s;
  let target;
  let answers;
  let old;
  before(async () => {
    const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-local-')));
    const picture = gradientPng(40, 30, 5);
    fs.writeFileSync(path.join(dir, 'same.png'), picture);
    target = makeLibrary({ name: '收录.library', count: 1 });
    // The picture is already in the library, with marks of its own.
    old = { ...itemRecord(9), name: '旧的', ext: 'png', width: 40, height: 30, size: picture.length, tags: ['旧标签'], folders: ['F3'], annotation: '旧注释', star: 4, pinned: true, isDeleted: false };
    writeItemFile(target, old, picture);
    answers = path.join(dir, 'answer');
    s = await startSession({ args: [path.join(dir, 'same.png')], env: { KAVIX_E2E_FILE_DIALOG: answers } });
  });
  after(() => s?.close());

  test('"保留最新" collects the picture with the old item\'s marks and trashes the old item', async () => {
    await waitFor('the viewer', () => s.execute(`return !!document.querySelector('[data-testid="local-viewer"]');`));
    fs.writeFileSync(answers, target);
    assert.ok(await s.execute(page.clickText, '', '收录到素材库'));
    await waitFor('the duplicate question', () => s.execute(`return !!document.querySelector('[aria-label="发现重复素材"]');`));
    assert.ok(await s.execute(page.clickText, '[aria-label="发现重复素材"]', '保留最新'));
    await waitFor('the new item and the old one trashed', () => {
      const now = readItems(target);
      return now.some((m) => m.name === 'same') && now.find((m) => m.id === old.id).isDeleted === true;
    });
    const items = readItems(target);
    const fresh = items.find((m) => m.name === 'same');
    const before = items.find((m) => m.id === old.id);
    assert.equal(before.isDeleted, true);
    assert.equal(fresh.isDeleted, false);
    assert.deepEqual(
      { tags: fresh.tags, folders: fresh.folders, annotation: fresh.annotation, star: fresh.star, pinned: fresh.pinned },
      { tags: ['旧标签'], folders: ['F3'], annotation: '旧注释', star: 4, pinned: true },
    );
  });
});
