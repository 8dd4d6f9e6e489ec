// Preview windows and events that reach every window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { startSession, waitFor } from './lib/webdriver.mjs';

let s;
before(async () => {
  s = await startSession();
  await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
});
after(() => s?.close());

const listen = `window.__got = [];
  window.__KAVIX_LISTEN__('kavix:e2e', (e) => window.__got.push(e));`;

test('a preview window gets its own global, and events reach every window', async () => {
  const main = (await s.windowHandles())[0];
  // Characters that JSON must escape travel unchanged.
  const preview = { id: 'A"\\\\b', library: '/lib/素材 "x"\\\\y.library' };
  assert.deepEqual(await s.invoke('open_preview_window', preview), { ok: null });
  const handles = await waitFor('the preview window', async () => {
    const h = await s.windowHandles();
    return h.length === 2 ? h : null;
  });
  const other = handles.find((h) => h !== main);

  await s.switchTo(other);
  await waitFor('the preview page', () => s.execute('return document.readyState === "complete";'));
  assert.deepEqual(await s.execute('return window.__KAVIX_PREVIEW__;'), preview);
  assert.equal(await s.execute('return "__KAVIX_LOCAL_VIEWER__" in window;'), false);
  await s.execute(listen);

  await s.switchTo(main);
  assert.equal(await s.execute('return "__KAVIX_PREVIEW__" in window;'), false);
  await s.execute(listen);
  assert.deepEqual(await s.invoke('shell:event.emit', { event: 'kavix:e2e', payload: { n: 1, text: '中文' } }), {
    ok: null,
  });

  const want = [{ event: 'kavix:e2e', payload: { n: 1, text: '中文' } }];
  for (const h of [main, other]) {
    await s.switchTo(h);
    assert.deepEqual(await waitFor(`the event in ${h}`, () => s.execute('return window.__got.length ? window.__got : null;')), want);
  }

  // A second request for the same item focuses the window instead of making one.
  await s.switchTo(main);
  assert.deepEqual(await s.invoke('open_preview_window', preview), { ok: null });
  await waitFor('the focus request', () => s.log.text.includes('preview window url:'));
  assert.equal((await s.windowHandles()).length, 2);
});

const x11 = (tool, args) => execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// The shown X windows of the program (title "Kavix"; the toolkit's hidden
// client-leader window carries the name too) and the size of the icon each
// carries, read with the X utilities from the virtual display.
function programWindowIcons() {
  const tree = x11('xwininfo', ['-root', '-tree']);
  const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Kavix":/gm)].map((m) => m[1]);
  const icons = [];
  for (const id of ids) {
    let prop;
    try {
      if (!x11('xwininfo', ['-id', id]).includes('Map State: IsViewable')) continue;
      prop = x11('xprop', ['-id', id, '_NET_WM_ICON']);
    } catch {
      continue; // a window of another test that closed in between
    }
    const size = prop.match(/Icon \((\d+) x (\d+)\)/);
    icons.push(size ? `${size[1]}x${size[2]}` : 'none');
  }
  return icons;
}

test('every window of the program carries the icon at the standard size', async () => {
  const icons = await waitFor('a window of the program', () => {
    const found = programWindowIcons();
    return found.length > 0 ? found : null;
  });
  for (const icon of icons) assert.equal(icon, '32x32');
});
