// The preview window and the local viewer held open for 20 s on each kind of
// item they show: each page process stays flat, each stage holds one picture
// and each file is asked for at most twice (counted by the program:
// KAVIX_MEDIA_LOG). The windows are held side by side, each page in its own
// process, so the holds overlap.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { newPageProcess, pageProcesses } from './lib/pages.mjs';
import { endWatch, holdOpen, kindFile, KINDS, soakLibrary, startWatch, watchMemory } from './lib/soak.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

describe('preview windows held open', () => {
  let s;
  let lib;
  before(async () => {
    lib = soakLibrary();
    s = await startSession({ args: ['--library', lib.root], env: { KAVIX_MEDIA_LOG: '1' } });
    await waitFor('the grid', async () => (await s.execute(`return document.querySelectorAll('.item-card').length;`)) === KINDS.length);
  });
  after(() => s?.close());

  test('one preview window per kind, all held for 20 s', async () => {
    const pid = s.programPid();
    const seen = await s.windowHandles();
    const windows = [];
    for (const item of lib.items) {
      const known = pageProcesses(pid);
      const from = s.log.text.length;
      await s.invoke('open_preview_window', { id: item.id, library: lib.root });
      const handle = await waitFor('the preview window', async () => (await s.windowHandles()).find((h) => !seen.includes(h)));
      seen.push(handle);
      const page = await newPageProcess(pid, known, `the preview of ${item.kind.key}`);
      await s.switchTo(handle);
      const what = `preview window, ${item.kind.key}`;
      await startWatch(s, item.kind, what);
      windows.push({ item, handle, page, from, what });
    }
    const memory = await watchMemory(
      windows.map((w) => w.page),
      windows.map((w) => w.what),
    );
    for (const [i, w] of windows.entries()) {
      await s.switchTo(w.handle);
      const figures = await endWatch(s, {
        kind: w.item.kind,
        id: w.item.id,
        window: `preview-${w.item.id}`,
        logFrom: w.from,
        what: w.what,
        memory: memory[i],
      });
      console.log(JSON.stringify(figures));
    }
  });
});

describe('the local viewer held open', () => {
  // The local viewer shows pictures only.
  const kinds = KINDS.filter((k) => k.stage !== 'model');
  const sessions = [];
  before(async () => {
    for (const kind of kinds) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-soak-view-'));
      const file = kindFile(kind, dir);
      sessions.push({ kind, s: await startSession({ args: ['--view', file], env: { KAVIX_MEDIA_LOG: '1' } }) });
    }
  });
  after(async () => {
    for (const { s } of sessions) await s.close();
  });

  test('each kind in its own program, all held for 20 s', async () => {
    const all = await Promise.all(
      sessions.map(async ({ kind, s }) => {
        const [page] = await waitFor('the page process', () => {
          const pages = pageProcesses(s.programPid());
          return pages.length === 1 ? pages : null;
        });
        return holdOpen(s, { kind, id: 'local', pid: page, window: 'main', logFrom: 0, what: `local viewer, ${kind.key}` });
      }),
    );
    for (const figures of all) console.log(JSON.stringify(figures));
  });
});
