// Packs and plug-ins in the real program: a view exported to a pack and the
// pack imported as a new library that then opens; a plug-in package
// installed, listed, its module loaded through the plug-in scheme into the
// image-generation registry, and removed. Only the file dialogs are answered
// by a file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { expectedIds, makeLibrary, selections } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const page = {
  shownIds: `return [...document.querySelectorAll('.item-card')].map((e) => e.dataset.id).sort();`,
  clickText: `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!el) return false;
    el.click();
    return true;`,
  tool: `document.querySelector('button[aria-label="库工具"]').click();
    const row = [...document.querySelectorAll('.sidebar-tools-menu .tool-row')].find((b) => b.textContent.trim() === arguments[0]);
    if (!row || row.disabled) return false;
    row.click();
    return true;`,
  toasts: `return [...document.querySelectorAll('.toast')].map((t) => t.innerText);`,
  busy: `return !!document.querySelector('.app-progress.is-active');`,
};

function zipFolder(dir, out) {
  execFileSync('python3', [
    '-c',
    `import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for d, _, files in os.walk(src):
        for f in files:
            p = os.path.join(d, f)
            z.write(p, os.path.relpath(p, src))`,
    dir,
    out,
  ]);
}

describe('packs and plug-ins', () => {
  let s;
  let answers;
  let work;
  let root;
  before(async () => {
    root = makeLibrary({ name: '源.library', count: 12 });
    work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-packs-')));
    answers = path.join(work, 'answer');
    const profile = path.join(work, 'profile');
    s = await startSession({ env: { KAVIX_E2E_FILE_DIALOG: answers, KAVIX_DESKTOP_PROFILE: profile } });
    await waitFor('the welcome screen', () => s.execute(`return !!document.querySelector('.empty-state');`));
    fs.writeFileSync(answers, root);
    assert.ok(await s.execute(page.clickText, '选择 .library 文件夹'));
    const want = expectedIds(root, selections.all);
    await waitFor('the source library', async () => JSON.stringify(await s.execute(page.shownIds)) === JSON.stringify(want));
  });
  after(() => s?.close());

  test('the current view goes to a pack that imports as a library that opens', async () => {
    const pack = path.join(work, 'out', '视图.kavix');
    fs.writeFileSync(answers, pack);
    assert.ok(await s.execute(page.tool, '导出当前视图'));
    await waitFor('the export toast', async () => (await s.execute(page.toasts)).some((t) => t.startsWith('已导出 ')));
    const want = expectedIds(root, selections.all);
    assert.ok(fs.statSync(pack).size > 0);
    assert.deepEqual(fs.readdirSync(path.dirname(pack)), ['视图.kavix']);

    const parent = path.join(work, 'imported');
    fs.writeFileSync(answers, `${pack}\n${parent}`);
    assert.ok(await s.execute(page.tool, '导入 .kavix'));
    await waitFor('the import toast', async () =>
      (await s.execute(page.toasts)).some((t) => t.includes(`已导入并打开 ${want.length} 项`)),
    );
    assert.deepEqual(fs.readdirSync(parent), ['视图.library']);
    await waitFor('the imported library shown', async () => JSON.stringify(await s.execute(page.shownIds)) === JSON.stringify(want));
    const summary = await s.invoke('library_summary', {});
    assert.equal(summary.ok.root, path.join(parent, '视图.library'));
    // Items in the trash stayed out of the view's pack.
    assert.deepEqual(expectedIds(path.join(parent, '视图.library'), selections.trash), []);
    assert.equal(await s.execute(page.busy), false);
  });

  test('a plug-in package installs, loads as a module through its scheme, and uninstalls', async () => {
    const src = path.join(work, 'plugin-src');
    fs.mkdirSync(path.join(src, 'dist'), { recursive: true });
    fs.writeFileSync(
      path.join(src, 'manifest.json'),
      JSON.stringify({ format: 'kavix.plugin', formatVersion: 1, id: 'e2e-gen', name: '测试生图', version: '1.2',
        main: 'dist/entry.js', capabilities: ['image-gen'], author: 'e2e' }),
    );
    // The module fetches a file of its own folder through the same scheme.
    fs.writeFileSync(path.join(src, 'dist', 'label.txt'), '来自插件');
    fs.writeFileSync(
      path.join(src, 'dist', 'entry.js'),
      `const label = await (await fetch(new URL('./label.txt', import.meta.url))).text();
window.corvelDesk.imageGen.register({ id: 'e2e-gen', name: label, version: '1.2', generate: () => ({}) });`,
    );
    const pkg = path.join(work, 'e2e.kavixplugin');
    zipFolder(src, pkg);

    fs.writeFileSync(answers, pkg);
    assert.ok(await s.execute(page.tool, '插件管理'));
    await waitFor('the manager', () => s.execute(`return !!document.querySelector('.plugin-manager');`));
    assert.ok(await s.execute(page.clickText, '安装 .kavixplugin'));
    await waitFor('the plug-in card', () => s.execute(`return !!document.querySelector('.plugin-card[data-plugin-id="e2e-gen"]');`));
    await waitFor('the generator registered', async () =>
      JSON.stringify(await s.execute(`return window.corvelDesk.imageGen.list().map((g) => [g.id, g.name]);`)) ===
      JSON.stringify([['e2e-gen', '来自插件']]),
    );
    const listed = await s.invoke('list_plugins', {});
    assert.deepEqual(listed.ok.map((p) => p.id), ['e2e-gen']);
    const base = (await s.invoke('plugin_base', {})).ok;
    assert.equal(await s.execute(`return document.querySelector('script[data-kavix-plugin="e2e-gen"]').src;`),
      `${base}/e2e-gen/dist/entry.js`);
    // The engine sends names percent-encoded: a path is split at "/" first and
    // each piece decoded, so an encoded separator or ".." is refused.
    const outside = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => done([r.status, await r.text()]), (e) => done(['failed', String(e)]));`,
      `${base}/e2e-gen/dist%2f..%2f..%2fmanifest.json`,
    );
    assert.deepEqual(outside, [404, '非法插件资源路径']);

    assert.deepEqual(await s.invoke('uninstall_plugin', { id: 'e2e-gen' }), { ok: null });
    assert.deepEqual((await s.invoke('list_plugins', {})).ok, []);
    assert.deepEqual(fs.readdirSync(findPlugins(work)), []);
  });
});

// The plug-ins folder lies in the profile's data folder.
function findPlugins(work) {
  const stack = [path.join(work, 'profile')];
  while (stack.length > 0) {
    const dir = stack.pop();
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (!e.isDirectory()) continue;
      const p = path.join(dir, e.name);
      if (e.name === 'plugins') return p;
      stack.push(p);
    }
  }
  throw new Error('no plugins folder in the profile');
}
