// The viewer's panels on the real program: the page's own downloads of
// object URLs (the guide exports) and the preview window app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeLibrary, readItems } from './lib/library.mjs';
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

  test('opens on the asked item of the open library', async () => {
    const items = readItems(root).filter((i) => !i.isDeleted);
    const item = items[0];
    const main = (await s.windowHandles())[0];
    assert.deepEqual(await s.invoke('open_preview_window', { id: item.id, library: root }), { ok: null });
    const other = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => h !== main));
    await s.switchTo(other);
    await waitFor('the item name', () =>
      s.execute('return document.body.innerText.includes(arguments[0]);', item.name),
    );
    assert.deepEqual(await s.execute('return window.__KAVIX_PREVIEW__;'), { id: item.id, library: root });
  });
});
