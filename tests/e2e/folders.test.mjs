// Folders and smart folders edited through the real program: the page's
// controls change the library's root file on disk, keep what other programs
// wrote there, and the sidebar shows what was stored.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeLibrary, readItems } from './lib/library.mjs';
import { ELEMENT, element, moveToPress, mouse } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const readRoot = (root) => JSON.parse(fs.readFileSync(path.join(root, 'metadata.json'), 'utf8'));
const allFolders = (list) => list.flatMap((f) => [f, ...allFolders(f.children ?? [])]);
const folderNamed = (root, name) => allFolders(readRoot(root).folders).find((f) => f.name === name);

const page = {
  folderNames: `return [...document.querySelectorAll('[aria-label="文件夹"] .folder-name')].map((e) => e.textContent);`,
  smartRows: `return [...document.querySelectorAll('[aria-label="规则文件夹"] .folder-row')].map((r) => ({
      name: r.querySelector('.folder-name').textContent, count: r.querySelector('.folder-count').textContent }));`,
  click: `const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`,
  clickButton: `const [scope, text] = arguments;
    const el = [...document.querySelectorAll(scope + ' button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === text);
    if (!el) return false; el.click(); return true;`,
  // Sets a field the way typing does.
  type: `const [selector, value] = arguments;
    const el = document.querySelector(selector);
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    return true;`,
  alerts: `return [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent);`,
};

async function openMenuOf(s, name) {
  // The trigger is disabled while the tree's previous action finishes.
  const trigger = `button[aria-label="${name}的文件夹操作"]:not([disabled])`;
  await waitFor(`the tools trigger of ${name}`, () => s.execute(page.click, trigger));
  await waitFor('the folder menu', () => s.execute(`return !!document.querySelector('.folder-tools');`));
}

// A real pointer drag from within one row to a point within another.
async function drag(s, fromSelector, toSelector, fraction) {
  const from = await element(s, fromSelector);
  const to = await element(s, toSelector);
  const rect = await s.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.height];`, toSelector);
  const origin = (id) => ({ [ELEMENT]: id });
  await mouse(s, [
    moveToPress(s, from),
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', origin: origin(from), x: 0, y: 10, duration: 50 },
    { type: 'pointerMove', origin: origin(to), x: 0, y: Math.round((fraction - 0.5) * rect[0]), duration: 100 },
    { type: 'pointerUp', button: 0 },
  ]);
}

describe('folders edited in the page', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '文件夹.library' });
    // Another program's keys in the root file.
    const r = readRoot(root);
    r.otherProgram = { kept: [1, 'two', { three: null }] };
    fs.writeFileSync(path.join(root, 'metadata.json'), JSON.stringify(r));
    s = await startSession({ args: ['--library', root] });
    await waitFor('the folder tree', async () => (await s.execute(page.folderNames)).length > 0);
  });
  after(() => s?.close());

  test('the new-folder form creates a folder at the top level', async () => {
    assert.ok(await s.execute(page.click, 'button[aria-label="新建文件夹"]'));
    await waitFor('the form', () => s.execute(`return !!document.querySelector('.sidebar-folder-create input');`));
    await s.execute(page.type, '.sidebar-folder-create input', '  素材草稿 ');
    assert.ok(await s.execute(page.clickButton, '.sidebar-folder-create', '创建'));
    await waitFor('the new folder in the sidebar', async () => (await s.execute(page.folderNames)).includes('素材草稿'));
    const made = readRoot(root).folders.at(-1);
    assert.equal(made.name, '素材草稿');
    assert.match(made.id, /^[0-9A-F]{12}4$/);
    assert.deepEqual(readRoot(root).otherProgram, { kept: [1, 'two', { three: null }] });
  });

  test('rename and colour through the tools menu', async () => {
    await openMenuOf(s, '素材草稿');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '重命名'));
    await s.execute(page.type, '.folder-tools__rename input', '定稿');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '保存'));
    await waitFor('the renamed folder', async () => (await s.execute(page.folderNames)).includes('定稿'));
    await openMenuOf(s, '定稿');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '青色'));
    await waitFor('the stored colour', () => folderNamed(root, '定稿')?.iconColor === '#5AA8AA');
    await openMenuOf(s, '定稿');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '星标'));
    await waitFor('the stored glyph', () => folderNamed(root, '定稿')?.icon === 'kavix:star');
  });

  test('a drag into another folder moves it there; into its own child it is not sent', async () => {
    const id = folderNamed(root, '定稿').id;
    await drag(s, `[data-folder-move="${id}"]`, '[data-folder-move="F3"]', 0.5);
    await waitFor('the moved folder', () => (readRoot(root).folders.find((f) => f.id === 'F3')?.children ?? []).some((c) => c.id === id));
    const before = fs.readFileSync(path.join(root, 'metadata.json'), 'utf8');
    await drag(s, '[data-folder-move="F1"]', '[data-folder-move="F2"]', 0.5);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(fs.readFileSync(path.join(root, 'metadata.json'), 'utf8'), before);
  });

  test('a delete strips the folder from its items and promotes its children', async () => {
    const before = readItems(root).filter((i) => i.folders.includes('F1')).map((i) => i.id).sort();
    assert.ok(before.length > 0);
    // Confirmation dialogs are the desktop's own; the command is the one the menu sends.
    const answer = await s.invoke('mutate_folder', { expectedRoot: root, id: 'F1', mutation: { kind: 'delete' } });
    assert.deepEqual(answer, { ok: { deletedId: 'F1', failedAssociations: 0 } });
    assert.ok(readRoot(root).folders.some((f) => f.id === 'F2'));
    assert.deepEqual(readItems(root).filter((i) => i.folders.includes('F1')), []);
    assert.deepEqual(readRoot(root).otherProgram, { kept: [1, 'two', { three: null }] });
  });

  test("another program's change to the root is kept by the next edit", async () => {
    const r = readRoot(root);
    r.addedLater = '另一个程序';
    fs.writeFileSync(path.join(root, 'metadata.json'), JSON.stringify(r));
    await openMenuOf(s, '夜景');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '恢复默认颜色'));
    await waitFor('the edit', () => readRoot(root).folders.find((f) => f.id === 'F3')?.iconColor === null);
    assert.equal(readRoot(root).addedLater, '另一个程序');
  });
});

describe('smart folders edited in the page', () => {
  let s;
  let root;
  before(async () => {
    root = makeLibrary({ name: '规则.library' });
    s = await startSession({ args: ['--library', root] });
    await waitFor('the sidebar', async () => (await s.execute(page.folderNames)).length > 0);
  });
  after(() => s?.close());

  test('an edit of two groups stores a count equal to one made from the files', async () => {
    assert.ok(await s.execute(page.click, 'button[aria-label="新建规则文件夹"]'));
    await waitFor('the editor', () => s.execute(`return !!document.querySelector('.smart-folder-editor');`));
    await s.execute(page.type, '.smart-folder-editor__body input', '猫与夜景');
    await s.execute(page.type, 'select[aria-label="条件 1 字段"]', 'tags');
    await s.execute(page.type, 'select[aria-label="条件 1 运算"]', 'union');
    await s.execute(page.type, 'input[aria-label="条件 1 数值"]', '猫');
    assert.ok(await s.execute(page.clickButton, '.smart-folder-editor', '创建规则文件夹'));
    await waitFor('the smart folder', async () => (await s.execute(page.smartRows)).some((r) => r.name === '猫与夜景'));

    // A second group: items whose name holds 夜景.
    await openMenuOf(s, '猫与夜景');
    assert.ok(await s.execute(page.clickButton, '.folder-tools', '编辑规则'));
    await waitFor('the editor', () => s.execute(`return !!document.querySelector('.smart-folder-editor');`));
    assert.ok(await s.execute(page.clickButton, '.smart-folder-editor', '添加条件组'));
    await s.execute(page.type, 'input[aria-label="组 2 条件 1 数值"]', '夜景');
    assert.ok(await s.execute(page.clickButton, '.smart-folder-editor', '保存更改'));
    await waitFor('the editor closed', async () => !(await s.execute(`return !!document.querySelector('.smart-folder-editor');`)));

    const stored = readRoot(root).smartFolders.find((f) => f.name === '猫与夜景');
    assert.equal(stored.conditions.length, 2);
    const want = readItems(root).filter((i) => !i.isDeleted && i.tags.includes('猫') && i.name.toLowerCase().includes('夜景')).length;
    await waitFor('the stored count', async () =>
      (await s.execute(page.smartRows)).some((r) => r.name === '猫与夜景' && r.count === String(want)));
  });

  test('a stale edit is refused and a delete removes the folder', async () => {
    const stored = readRoot(root).smartFolders.find((f) => f.name === '猫与夜景');
    const stale = await s.invoke('mutate_smart_folder', {
      expectedRoot: root,
      id: stored.id,
      expectedModified: stored.modificationTime - 1,
      mutation: { kind: 'update', name: 'x' },
    });
    assert.deepEqual(stale, { error: '规则文件夹已变更，请刷新后重新打开' });
    const removed = await s.invoke('mutate_smart_folder', {
      expectedRoot: root,
      id: stored.id,
      expectedModified: stored.modificationTime,
      mutation: { kind: 'delete' },
    });
    assert.deepEqual(removed, { ok: { id: stored.id, name: '猫与夜景' } });
    assert.deepEqual(readRoot(root).smartFolders, []);
  });
});
