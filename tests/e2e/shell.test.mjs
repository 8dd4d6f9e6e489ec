// The shell as the page sees it: the invoke channel, start-up globals,
// events, and the navigation policy, on the real program.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { startSession, waitFor } from './lib/webdriver.mjs';

describe('library mode', () => {
  let s;
  before(async () => {
    s = await startSession();
    await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
  });
  after(() => s?.close());

  test('the main window shows the program page', async () => {
    assert.equal(await s.url(), 'kavix://app/index.html');
  });

  const calls = [
    { name: 'protocol_base', args: {}, want: { ok: 'veduvazi://localhost' } },
    // Arguments are ignored by commands that take none.
    { name: 'protocol_base', args: { extra: [1, 2] }, want: { ok: 'veduvazi://localhost' } },
    { name: 'x', args: {}, want: { error: 'Command x not found' } },
    { name: 'Get_item', args: { id: 'a' }, want: { error: 'Command Get_item not found' } },
    {
      name: 'open_preview_window',
      args: { id: 'a' },
      want: {
        error: 'invalid args `library` for command `open_preview_window`: command open_preview_window missing required key library',
      },
    },
    { name: 'shell:window.hide', args: {}, want: { error: 'Command shell:window.hide not allowed by ACL' } },
    { name: 'shell:path.join', args: { parts: ['/a', 'b c', 'd'] }, want: { ok: '/a/b c/d' } },
    { name: 'shell:opener.open_url', args: { url: 'file:///etc/passwd' }, want: { error: 'Not allowed to open url file:///etc/passwd' } },
    // A path that cannot be made absolute is an answer, not a crash of the program.
    { name: 'shell:opener.open_path', args: { path: '' }, want: { error: 'not a usable path : Invalid argument' } },
    { name: 'shell:opener.reveal', args: { paths: [''] }, want: { error: 'not a usable path : Invalid argument' } },
  ];
  for (const c of calls) {
    test(`invoke ${c.name} ${JSON.stringify(c.args)}`, async () => {
      assert.deepEqual(await s.invoke(c.name, c.args), c.want);
    });
  }

  test('the local viewer global is absent', async () => {
    assert.equal(await s.execute('return "__KAVIX_LOCAL_VIEWER__" in window;'), false);
  });

  test('a navigation to an outside address is refused', async () => {
    let hits = 0;
    const server = http.createServer((req, res) => {
      hits += 1;
      res.end('outside');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const outside = `http://127.0.0.1:${server.address().port}/`;
    try {
      for (const how of ['location.href = arguments[0];', 'document.body.innerHTML += `<iframe src="${arguments[0]}"></iframe>`;']) {
        const before = s.log.text.length;
        await s.execute(how, outside);
        await waitFor('the refusal', () => s.log.text.slice(before).includes(`navigation refused: ${outside}`));
      }
      assert.equal(await s.url(), 'kavix://app/index.html');
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });
});

describe('viewer mode', () => {
  let s;
  before(async () => {
    s = await startSession({ args: ['--view', '/nonexistent/picture.png'] });
  });
  after(() => s?.close());

  test('every web view sees the local viewer global', async () => {
    assert.equal(await s.execute('return window.__KAVIX_LOCAL_VIEWER__;'), true);
  });
});

describe('viewer mode from a single image argument', () => {
  let s;
  before(async () => {
    // The session adds the automation switch; the one image still chooses the viewer.
    s = await startSession({ args: ['/nonexistent/photo.PNG'] });
    await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
  });
  after(() => s?.close());

  test('the automation switch does not count as an argument', async () => {
    assert.equal(await s.execute('return window.__KAVIX_LOCAL_VIEWER__;'), true);
  });
});

describe('start-up library from the command line', () => {
  let s;
  before(async () => {
    s = await startSession({ args: ['--library', '/demo/素材.library'] });
  });
  after(() => s?.close());

  test('the program sees its own arguments, not the automation switch', async () => {
    assert.deepEqual(await s.invoke('initial_library', {}), { ok: '/demo/素材.library' });
  });
});
