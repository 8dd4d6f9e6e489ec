// The workspace's viewer held open on each kind of item for 20 s: the page
// process stays flat, the stage holds one picture and the item's file is
// asked for at most twice (counted by the program: KAVIX_MEDIA_LOG).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openViewer, pageProcesses, press } from './lib/pages.mjs';
import { holdOpen, KINDS, soakLibrary } from './lib/soak.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const ESCAPE = '\uE00C';

describe('the workspace viewer held open', () => {
  let s;
  let lib;
  let page;
  before(async () => {
    lib = soakLibrary();
    s = await startSession({ args: ['--library', lib.root], env: { KAVIX_MEDIA_LOG: '1' } });
    await waitFor('the grid', async () => (await s.execute(`return document.querySelectorAll('.item-card').length;`)) === KINDS.length);
    const pages = pageProcesses(s.programPid());
    assert.equal(pages.length, 1, `page processes ${pages}`);
    [page] = pages;
  });
  after(() => s?.close());

  for (const kind of KINDS) {
    test(`a ${kind.key} for 20 s`, async () => {
      const item = lib.items.find((i) => i.kind === kind);
      const what = `workspace viewer, ${kind.key}`;
      const from = s.log.text.length;
      await openViewer(s, `.item-card[data-id="${item.id}"]`);
      const figures = await holdOpen(s, { kind, id: item.id, pid: page, window: 'main', logFrom: from, what });
      console.log(JSON.stringify(figures));
      await press(s, ESCAPE);
      await waitFor('the viewer to close', async () => !(await s.execute(`return !!document.querySelector('.viewer');`)));
    });
  }
});
