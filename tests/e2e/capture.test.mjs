// Capture on the real program: an extension-style client posts to the
// loopback capture server, pictures come from a tiny HTTP server of the test,
// and the items show up in the open library's grid. Then the program as a
// local image viewer steps through a folder and collects into a library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gradientPng, makeLibrary, readItems } from './lib/library.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const ORIGIN = 'chrome-extension://kavixcapturebkdlmnopqrstuvwxyzab';

const page = {
  shownIds: `return [...document.querySelectorAll('.item-card')].map((e) => e.dataset.id);`,
  clickText: `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!el) return false;
    el.click();
    return true;`,
  captureStatus: `const s = document.querySelector('[data-testid="capture-status"]'); return s ? s.innerText : null;`,
  shownImage: `const v = document.querySelector('[data-testid="local-viewer"]'); return v ? v.dataset.shownId : null;`,
  clickLabel: `const el = document.querySelector(\`button[aria-label="\${arguments[0]}"]\`);
    if (!el || el.disabled) return false;
    el.click();
    return true;`,
  disabled: `const el = document.querySelector(\`button[aria-label="\${arguments[0]}"]\`); return el ? el.disabled : null;`,
  key: `window.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0] }));`,
  alerts: `return [...document.querySelectorAll('[role="status"], [role="alert"]')].map((e) => e.innerText.trim());`,
};

// Serves pictures by path; every other path is 404.
function pictureServer(files) {
  const server = http.createServer((req, res) => {
    const body = files[req.url];
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': body.length }).end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function api(port, method, route, { token, body, origin } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers['X-Kavix-Token'] = token;
  if (origin) headers.Origin = origin;
  const r = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, json: await r.json().catch(() => null), cors: r.headers.get('access-control-allow-origin') };
}

describe('captures into the open library', () => {
  let s;
  let root;
  let images;
  let port;
  let session;
  before(async () => {
    root = makeLibrary({ name: 'capture.library', count: 2 });
    images = await pictureServer({ '/a.png': gradientPng(64, 40, 3), '/b.png': gradientPng(30, 90, 9) });
    s = await startSession({ args: ['--library', root] });
    const file = path.join(s.profile, 'capture.json');
    await waitFor('the capture server', () => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).port !== 0);
    port = JSON.parse(fs.readFileSync(file, 'utf8')).port;
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    await waitFor('the grid', async () => (await s.execute(page.shownIds)).length === 2);
  });
  after(async () => {
    await s?.close();
    images?.close();
  });

  test('the extension connects and captures an image, which appears in the grid', async () => {
    const hello = await api(port, 'POST', '/api/v1/connection', { origin: ORIGIN });
    assert.equal(hello.status, 200);
    assert.equal(hello.cors, ORIGIN);
    session = hello.json.data.session;
    assert.match(session, /^[0-9a-f]{32}$/);

    const url = `http://127.0.0.1:${images.address().port}/a.png`;
    const added = await api(port, 'POST', '/api/v1/items', {
      token: session,
      origin: ORIGIN,
      body: { imageUrl: url, title: 'Sky', tags: ['blue'], expectedLibrary: root },
    });
    assert.equal(added.status, 200, JSON.stringify(added.json));
    assert.equal(added.json.data.itemCount, 3);
    const id = added.json.data.id;
    await waitFor('the captured item in the grid', async () => (await s.execute(page.shownIds)).includes(id));
    assert.ok(readItems(root).some((m) => m.id === id && m.sourceImageUrl === url));

    const again = await api(port, 'POST', '/api/v1/items', { token: session, body: { imageUrl: url } });
    assert.equal(again.status, 409);
    assert.deepEqual(again.json.data, { id, name: 'Sky', reason: 'source' });
  });

  test('a batch saves each new entry and reports the rest', async () => {
    const batch = await api(port, 'POST', '/api/v1/items/batch', {
      token: session,
      body: {
        items: [
          { imageUrl: `http://127.0.0.1:${images.address().port}/b.png` },
          { url: 'https://example.com/page', title: 'Bookmark' },
          { imageUrl: `http://127.0.0.1:${images.address().port}/missing.png` },
        ],
      },
    });
    assert.equal(batch.status, 200);
    assert.equal(batch.json.data.saved, 2);
    assert.equal(batch.json.data.failed, 1);
    assert.equal(batch.json.data.failures[0].index, 2);
    const ids = batch.json.data.items.map((i) => i.id);
    await waitFor('the batch in the grid', async () => {
      const shown = await s.execute(page.shownIds);
      return ids.every((i) => shown.includes(i));
    });
  });

  test('the capture panel shows the service and a renewed token refuses the old one', async () => {
    await s.execute(`document.querySelector('.sidebar-tools-trigger').click();`);
    assert.ok(await s.execute(page.clickText, '浏览器采集'));
    await waitFor('the panel status', async () => ((await s.execute(page.captureStatus)) ?? '').includes('可自动连接'));
    assert.ok((await s.execute(page.captureStatus)).includes('capture.library'));
    assert.ok(await s.execute(page.clickText, '关闭'));

    const stored = JSON.parse(fs.readFileSync(path.join(s.profile, 'capture.json'), 'utf8')).token;
    assert.equal((await api(port, 'GET', '/api/v1/folders', { token: stored })).status, 200);
    const renewed = await s.invoke('regenerate_capture_token', {});
    assert.ok(renewed.ok, JSON.stringify(renewed));
    assert.equal((await api(port, 'GET', '/api/v1/folders', { token: stored })).status, 401);
    assert.equal((await api(port, 'GET', '/api/v1/folders', { token: renewed.ok })).status, 200);
    // Renewing revokes the extension's session too: it must connect again.
    assert.equal((await api(port, 'GET', '/api/v1/folders', { token: session })).status, 401);
    const hello = await api(port, 'POST', '/api/v1/connection', { origin: ORIGIN });
    assert.notEqual(hello.json.data.session, session);
    assert.equal((await api(port, 'GET', '/api/v1/folders', { token: hello.json.data.session })).status, 200);
  });
});

describe('the local image viewer', () => {
  let s;
  let dir;
  let target;
  let answers;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-viewer-'));
    for (const [name, n] of [['b2.png', 1], ['b10.png', 2], ['a1.png', 3]]) {
      fs.writeFileSync(path.join(dir, name), gradientPng(40, 30, n));
    }
    target = makeLibrary({ name: 'collect.library', count: 1 });
    answers = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-dialog-')), 'answer');
    s = await startSession({ args: [path.join(dir, 'b2.png')], env: { KAVIX_E2E_FILE_DIALOG: answers } });
  });
  after(() => s?.close());

  test('opens the picture, steps through its folder and collects one', async () => {
    await waitFor('the viewer', async () => (await s.execute(page.shownImage)) === 'local');
    const listed = await s.invoke('list_local_images', {});
    assert.deepEqual(listed.ok, ['local-0', 'local', 'local-2']);

    await s.execute(page.key, 'ArrowRight');
    await waitFor('the next picture', async () => (await s.execute(page.shownImage)) === 'local-2');
    // The stage's own stepping buttons: the last picture has no next one.
    assert.equal(await s.execute(page.disabled, '向右查看下一张'), true);
    assert.ok(await s.execute(page.clickLabel, '向左查看上一张'));
    await waitFor('the picture before', async () => (await s.execute(page.shownImage)) === 'local');
    assert.ok(await s.execute(page.clickLabel, '向右查看下一张'));
    await waitFor('the last picture again', async () => (await s.execute(page.shownImage)) === 'local-2');

    fs.writeFileSync(answers, target);
    assert.ok(await s.execute(page.clickText, '收录到素材库'));
    await waitFor('the collected notice', async () => (await s.execute(page.alerts)).includes('已收录到「collect.library」'));
    const collected = readItems(target).find((m) => m.name === 'b10');
    assert.ok(collected, 'the collected item is in the library');
    assert.match(collected.id, /^[0-9a-f-]{36}$/);

    // The same picture again asks about the duplicate; keeping both adds one more.
    assert.ok(await s.execute(page.clickText, '收录到素材库'));
    await waitFor('the duplicate question', () => s.execute(`return !!document.querySelector('[aria-label="发现重复素材"]');`));
    // Escape answers the question only: the viewer behind it stays open.
    await s.execute(page.key, 'Escape');
    await waitFor('the question closed', async () => !(await s.execute(`return !!document.querySelector('[aria-label="发现重复素材"]');`)));
    assert.equal(await s.execute(page.shownImage), 'local-2');
    assert.ok(await s.execute(page.clickText, '收录到素材库'));
    await waitFor('the duplicate question', () => s.execute(`return !!document.querySelector('[aria-label="发现重复素材"]');`));
    assert.ok(await s.execute(page.clickText, '保留两份'));
    await waitFor('the second copy', () => readItems(target).filter((m) => m.name === 'b10').length === 2);
  });
});
