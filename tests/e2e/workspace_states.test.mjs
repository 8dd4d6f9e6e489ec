// What the workspace shows while a library's first list is on its way, and
// how it shows controls whose work the program does not offer yet.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { expectedIds, makeLibrary, selections } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const page = {
  shownIds: `return [...document.querySelectorAll('.item-card')].map((e) => e.dataset.id).sort();`,
  status: `const s = document.querySelector('.status-bar'); return s ? s.innerText : '';`,
  clickText: `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!el) return false;
    el.click();
    return true;`,
  // Records every time the empty-list text enters the page, with the number
  // of list answers the page had applied by then (a performance mark each).
  watchEmptyText: `const answers = () => performance.getEntriesByName('kavix:list-answer').length;
    const seen = { baseline: answers(), empty: [] };
    window.__emptyText = seen;
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n.nodeType === 1 && (n.matches('.masonry-empty') || n.querySelector('.masonry-empty')))
            seen.empty.push(answers() - seen.baseline);
    }).observe(document.body, { childList: true, subtree: true });`,
  emptyText: `return window.__emptyText.empty;`,
  emptyTextShown: `return !!document.querySelector('.masonry-empty');`,
};

async function settled(s, want, what) {
  await waitFor(what, async () => {
    const ids = await s.execute(page.shownIds);
    const status = await s.execute(page.status);
    return !status.includes('正在更新') && JSON.stringify(ids) === JSON.stringify(want);
  });
}

describe('the first list of an opened library', () => {
  let s;
  let answers;
  const libraries = {};
  before(async () => {
    libraries.first = makeLibrary({ name: '先.library' });
    libraries.second = makeLibrary({ name: '后.library', count: 9, prefix: '乙-' });
    libraries.empty = makeLibrary({ name: '空.library', count: 0 });
    answers = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-dialog-')), 'answer');
    s = await startSession({ env: { KAVIX_E2E_FILE_DIALOG: answers } });
    await waitFor('the welcome screen', () => s.execute(`return !!document.querySelector('.empty-state');`));
  });
  after(() => s?.close());

  // In order: from the welcome screen, over a shown library, then an empty one.
  const cases = [
    ['from the welcome screen', 'first', '选择 .library 文件夹'],
    ['over a library that is shown', 'second', '切换'],
  ];
  for (const [name, library, button] of cases) {
    test(`${name}: the empty-list text never shows before the list arrives`, async () => {
      await s.execute(page.watchEmptyText);
      fs.writeFileSync(answers, libraries[library]);
      assert.ok(await s.execute(page.clickText, button));
      await settled(s, expectedIds(libraries[library], selections.all), `the items of ${library}`);
      assert.deepEqual(await s.execute(page.emptyText), []);
    });
  }

  test('an empty library shows the empty-list text only once its answer came', async () => {
    await s.execute(page.watchEmptyText);
    fs.writeFileSync(answers, libraries.empty);
    assert.ok(await s.execute(page.clickText, '切换'));
    await settled(s, [], 'the empty library');
    await waitFor('the empty-list text', () => s.execute(page.emptyTextShown));
    const seen = await s.execute(page.emptyText);
    assert.ok(seen.length > 0, 'the watch saw the text appear');
    assert.ok(
      seen.every((answered) => answered > 0),
      `the text appeared before any answer: ${JSON.stringify(seen)}`,
    );
  });
});

describe('controls of the workspace', () => {
  let s;
  before(async () => {
    const root = makeLibrary({ name: '控件.library', count: 4 });
    s = await startSession({ args: ['--library', root] });
    await settled(s, expectedIds(root, selections.all), 'the start-up library');
  });
  after(() => s?.close());

  // [what, selector of the control, its tooltip when disabled, or null when it works].
  const controls = [
    ['the inspector button', 'button[aria-label="检查器"]', null],
    ['the new smart folder button', 'button[aria-label="新建规则文件夹"]', null],
    ['the new folder button', 'button[aria-label="新建文件夹"]', null],
    ['the library switch', '.library-card .text-btn', null],
    ['the library tools', 'button[aria-label="库工具"]', null],
    ['the refresh button', 'button[aria-label="刷新列表"]', null],
    ['the sort direction', '.toolbar__direction', null],
    ['the layout tabs', '.layout-tab', null],
    ['the theme switch', '.theme-toggle', null],
    ['the view rows', '.nav-row', null],
    ['the filter selects', '.library-filters__select', null],
  ];
  test('are enabled, with no tooltip of a missing feature', async () => {
    const got = await s.execute(
      `return arguments[0].map(([, sel]) => [...document.querySelectorAll(sel)].map((e) => [e.disabled, e.disabled ? e.title : null]));`,
      controls,
    );
    controls.forEach(([what, , reason], i) => {
      assert.ok(got[i].length > 0, `${what}: not on the page`);
      for (const state of got[i]) assert.deepEqual(state, reason === null ? [false, null] : [true, reason], what);
    });
  });

  test('the library tools menu and its context-menu twin offer every tool', async () => {
    const want = [
      ['导出当前视图', 'enabled'],
      ['导出整个库', 'enabled'],
      ['导入 .kavix', 'enabled'],
      ['插件管理', 'enabled'],
      ['浏览器采集', 'enabled'],
      ['偏好设置', 'enabled'],
    ];
    const entries = `return [...document.querySelectorAll('.sidebar-tools-menu .tool-row')].map((b) => [b.textContent.trim(), b.disabled ? b.title : 'enabled']);`;
    const menuShown = `return !!document.querySelector('.sidebar-tools-menu');`;
    // Escape goes to whatever has focus, as a key press would.
    const escape = `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`;
    const opens = [
      ['the tools button', `document.querySelector('button[aria-label="库工具"]').click();`],
      ['a right click on the sidebar', `const r = document.querySelector('.nav').getBoundingClientRect();
        document.querySelector('.nav').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }));`],
    ];
    for (const [how, open] of opens) {
      await s.execute(open);
      await waitFor(`the menu from ${how}`, () => s.execute(menuShown));
      assert.deepEqual(await s.execute(entries), want, how);
      // With nothing to choose, Escape still closes it.
      await s.execute(escape);
      await waitFor(`the menu from ${how} to close on Escape`, async () => !(await s.execute(menuShown)));
    }
  });

  test('cards say how they open and announce their menu', async () => {
    const cards = await s.execute(
      `return [...document.querySelectorAll('.item-card')].map((c) => [c.title.split('\\n').pop(), c.getAttribute('aria-haspopup')]);`,
    );
    assert.ok(cards.length > 0);
    for (const card of cards) assert.deepEqual(card, ['双击打开', 'menu']);
  });
});
