// A page whose web process dies comes back: the workspace reopens the
// library it showed and says so, a preview window and the local viewer come
// back on what they showed and say so, and a second death soon after shows
// an error page with the cause instead of reloading in a loop.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gradientPng, itemRecord, makeLibrary, selections, expectedIds } from './lib/library.mjs';
import { newPageProcess, pageProcesses, sleep } from './lib/pages.mjs';
import { reloadPage, startAttachable, waitFor } from './lib/webdriver.mjs';

const NOTICE = '页面意外退出，已重新载入';

// A page being replaced answers scripts with errors for a while.
const quietly = (fn) => async () => {
  try {
    return await fn();
  } catch {
    return null;
  }
};

const page = {
  cards: `return document.querySelectorAll('.item-card').length;`,
  toasts: `return [...document.querySelectorAll('.toast')].map((t) => t.innerText.trim());`,
  errorPage: `const h = document.querySelector('h1'); const c = document.querySelector('#cause');
    return h && c ? { title: h.textContent, cause: c.textContent } : null;`,
  viewerTitle: `return document.querySelector('.viewer-title strong')?.textContent ?? null;`,
  viewerToasts: `return [...document.querySelectorAll('.viewer-toast')].map((t) => t.innerText.trim());`,
  library: `return document.querySelector('.library-card__name')?.title ?? null;`,
  clickText: `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!el) return false;
    el.click();
    return true;`,
  localShown: `const v = document.querySelector('[data-testid="local-viewer"]'); return v ? v.dataset.shownId : null;`,
  pageText: `return document.body.innerText;`,
};

const logged = (program, text) => program.log.text.split('\n').filter((l) => l.includes(text)).length;

// The engine ends a WebDriver session when the process of a page it drives
// dies: each death is followed by a new session on the same program.
describe('the workspace and a preview window', () => {
  let program;
  let s;
  let root;
  let mainPage;
  const count = () => expectedIds(root, selections.all).length;
  before(async () => {
    root = makeLibrary({ name: 'crash.library', count: 6 });
    program = await startAttachable({ args: ['--library', root] });
    s = await program.attach();
    await waitFor('the grid', quietly(async () => (await s.execute(page.cards)) === count()));
    const pages = pageProcesses(program.program.pid);
    assert.equal(pages.length, 1, `page processes ${pages}`);
    [mainPage] = pages;
  });
  after(() => program?.close());

  test('a preview window comes back on its item', async () => {
    const pid = program.program.pid;
    const main = (await s.windowHandles())[0];
    const id = itemRecord(2).id;
    const name = itemRecord(2).name;
    assert.deepEqual(await s.invoke('open_preview_window', { id, library: root }), { ok: null });
    const handle = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== main));
    await s.switchTo(handle);
    await waitFor('the preview', quietly(async () => (await s.execute(page.viewerTitle))?.startsWith(`${name}.`)));
    const preview = await newPageProcess(pid, [mainPage], 'the preview window');

    process.kill(preview, 'SIGKILL');
    await waitFor('the reload', () => logged(program, `page process of window preview-${id} crashed: reloading the page`) === 1);
    // Handles belong to a session: the new one starts on the main window.
    s = await program.attach();
    const mainAgain = await s.cmd('GET', '/window');
    const again = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== mainAgain));
    await s.switchTo(again);
    await waitFor('the preview again', quietly(async () => (await s.execute(page.viewerTitle))?.startsWith(`${name}.`)));
    assert.deepEqual(await s.execute(page.viewerToasts), [NOTICE]);
    assert.ok(!pageProcesses(pid).includes(preview));
    await s.switchTo(mainAgain);
    assert.equal(await s.execute(page.cards), count(), 'the main window is untouched');
    assert.deepEqual(await s.execute(page.toasts), [], 'and shows no notice');
  });

  test('the workspace reopens its library with a notice; a second crash soon after shows the error page', async () => {
    const pid = program.program.pid;
    const before = pageProcesses(pid);
    process.kill(mainPage, 'SIGKILL');
    await waitFor('the reload', () => logged(program, 'page process of window main crashed: reloading the page') === 1);
    s = await program.attach();
    await waitFor('the library again', quietly(async () => (await s.execute(page.cards)) === count()));
    assert.ok((await s.execute(page.toasts)).includes(NOTICE));
    assert.ok(!pageProcesses(pid).includes(mainPage));

    // A load the page makes itself is no restart.
    await reloadPage(s);
    await waitFor('the library after a plain reload', quietly(async () => (await s.execute(page.cards)) === count()));
    assert.deepEqual(await s.execute(page.toasts), [], 'a plain reload shows no notice');

    const second = await newPageProcess(pid, before, 'the main window after the restart');
    const url = await s.url();
    process.kill(second, 'SIGKILL');
    await waitFor('the error page', () => logged(program, 'page process of window main crashed again within 30 s: showing the error page') === 1);
    s = await program.attach();
    const shown = { title: '页面无法继续显示', cause: '页面进程崩溃' };
    assert.deepEqual(await waitFor('the error page', quietly(() => s.execute(page.errorPage))), shown);
    // It stays there: nothing reloads it.
    await sleep(1500);
    assert.deepEqual(await s.execute(page.errorPage), shown);
    assert.equal(logged(program, 'reloading the page'), 2);
    assert.equal(await s.url(), url);
  });
});

describe('a workspace that switched library', () => {
  let program;
  let first;
  let second;
  let answers;
  before(async () => {
    first = makeLibrary({ name: 'first.library', count: 3 });
    second = makeLibrary({ name: 'second.library', count: 5 });
    answers = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-crash-switch-')), 'answer');
    program = await startAttachable({ args: ['--library', first], env: { KAVIX_E2E_FILE_DIALOG: answers } });
  });
  after(() => program?.close());

  test('comes back on the library it showed, not the one the program was started on', async () => {
    let s = await program.attach();
    await waitFor('the first library', quietly(async () => (await s.execute(page.library)) === first));
    fs.writeFileSync(answers, second);
    assert.ok(await s.execute(page.clickText, '切换'));
    await waitFor('the second library', quietly(async () => (await s.execute(page.cards)) === 5));
    assert.equal(await s.execute(page.library), second);

    const [pagePid] = pageProcesses(program.program.pid);
    process.kill(pagePid, 'SIGKILL');
    await waitFor('the reload', () => logged(program, 'page process of window main crashed: reloading the page') === 1);
    s = await program.attach();
    await waitFor('the second library again', quietly(async () => (await s.execute(page.cards)) === 5));
    assert.equal(await s.execute(page.library), second);
    assert.ok((await s.execute(page.toasts)).includes(NOTICE));
  });
});

describe('the local viewer', () => {
  let program;
  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-crash-view-'));
    fs.writeFileSync(path.join(dir, 'a.png'), gradientPng(64, 48, 1));
    fs.writeFileSync(path.join(dir, 'b.png'), gradientPng(64, 48, 2));
    program = await startAttachable({ args: ['--view', path.join(dir, 'b.png')] });
  });
  after(() => program?.close());

  test('comes back on its picture with the notice', async () => {
    let s = await program.attach();
    await waitFor('the picture', quietly(async () => (await s.execute(page.localShown)) === 'local'));
    const [pagePid] = pageProcesses(program.program.pid);
    process.kill(pagePid, 'SIGKILL');
    await waitFor('the reload', () => logged(program, 'page process of window main crashed: reloading the page') === 1);
    s = await program.attach();
    await waitFor('the picture again', quietly(async () => (await s.execute(page.localShown)) === 'local'));
    assert.match(await s.execute(page.pageText), new RegExp(NOTICE));
  });
});
