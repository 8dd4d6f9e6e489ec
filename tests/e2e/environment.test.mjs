// Only the page processes get the allocator settings the program makes for
// them; a program opened for the user gets the environment Kavix started with.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pageProcesses } from './lib/pages.mjs';
import { startSession, waitFor } from './lib/webdriver.mjs';

const USER_TUNABLES = 'glibc.malloc.arena_max=4';

function environmentOf(pid) {
  const pairs = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
  return new Map(pairs.map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]));
}

function parseEnv(text) {
  return new Map(
    text
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

let s;
let dump;
let note;
before(async () => {
  // A default program for text files that writes down its environment.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-env-'));
  const data = path.join(dir, 'data');
  const config = path.join(dir, 'config');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config);
  dump = path.join(dir, 'opened-env.txt');
  const script = path.join(dir, 'envdump.sh');
  fs.writeFileSync(script, `#!/bin/sh\nenv > "${dump}.part" && mv "${dump}.part" "${dump}"\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(data, 'applications', 'kavix-envdump.desktop'),
    `[Desktop Entry]\nType=Application\nName=Env dump\nExec=${script} %f\nMimeType=text/plain;\n`,
  );
  fs.writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\ntext/plain=kavix-envdump.desktop\n');
  note = path.join(dir, 'note.txt');
  fs.writeFileSync(note, 'hello\n');
  const env = { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, GLIBC_TUNABLES: USER_TUNABLES };
  delete process.env.Malloc;
  s = await startSession({ env });
  await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
});
after(() => s?.close());

test('page processes get the allocator settings, an opened program the starting environment', async () => {
  const pages = pageProcesses(s.programPid());
  assert.ok(pages.length > 0, 'no page process found');
  // The engine keeps its own allocator: with "Malloc" set, the page's heap
  // is corrupted under canvas and array churn.
  assert.equal(environmentOf(pages[0]).has('Malloc'), false);

  assert.deepEqual(await s.invoke('shell:opener.open_path', { path: note }), { ok: null });
  await waitFor('the opened program', () => fs.existsSync(dump), 20_000);
  const opened = parseEnv(fs.readFileSync(dump, 'utf8'));
  assert.equal(opened.get('GLIBC_TUNABLES'), USER_TUNABLES);
  assert.equal(opened.has('Malloc'), false);
});
