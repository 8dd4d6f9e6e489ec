// The index file written when the program ends: an open library with edits
// is saved on exit, an unchanged one is left alone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startSession, waitFor } from './lib/webdriver.mjs';

const ITEMS = ['K000000000001', 'K000000000002'];
const TAG = 'e2e-exit-tag';

// A small library folder as the program writes one: root record and one
// folder per item with its record and main file.
function makeLibrary() {
  // Canonical, as the index file records its root that way.
  const root = path.join(fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-lib-'))), 'e2e.library');
  fs.mkdirSync(path.join(root, 'images'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'metadata.json'),
    JSON.stringify({
      folders: [],
      smartFolders: [],
      quickAccess: [],
      tagsGroups: [],
      modificationTime: 1700000000000,
      applicationVersion: '4.0.0',
    }),
  );
  for (const id of ITEMS) {
    const dir = path.join(root, 'images', `${id}.info`);
    fs.mkdirSync(dir);
    const main = 'main file';
    fs.writeFileSync(path.join(dir, 'photo.png'), main);
    fs.writeFileSync(path.join(dir, 'photo_thumbnail.png'), 'thumbnail');
    fs.writeFileSync(
      path.join(dir, 'metadata.json'),
      JSON.stringify({
        id,
        name: 'photo',
        ext: 'png',
        size: main.length,
        width: 0,
        height: 0,
        tags: [],
        folders: [],
        isDeleted: false,
        url: '',
        annotation: '',
        modificationTime: 1700000000000,
        lastModified: 1700000000000,
        palettes: [],
      }),
    );
  }
  return root;
}

// The single index file below the profile's cache folder, or null.
function indexFile(profile) {
  const dir = path.join(profile, 'cache', 'library-index');
  if (!fs.existsSync(dir)) return null;
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.json'));
  assert.ok(files.length <= 1, `more than one index file: ${files}`);
  return files.length === 1 ? path.join(dir, files[0]) : null;
}

function tagsIn(file, id) {
  const index = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(index.version, 1);
  const entry = index.items.find((e) => e.metadata?.id === id);
  assert.ok(entry, `item ${id} in the index`);
  return { root: index.root, tags: entry.metadata.tags };
}

// A process that is gone or only waits to be reaped has ended.
function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

async function openSession(profile) {
  const s = await startSession({ env: { KAVIX_DESKTOP_PROFILE: profile } });
  await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
  return s;
}

// Closes the last window as a user would, and waits until the program is gone.
async function closeProgram(s) {
  const pid = s.programPid();
  assert.ok(pid, 'the program runs');
  try {
    await s.cmd('DELETE', '/window');
  } catch {
    // The driver may report the browser gone; the program's end is what counts.
  }
  await waitFor('the program to end', () => ended(pid));
}

test('ending the program writes the index of the open library with its edits', async () => {
  const root = makeLibrary();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));
  const s = await openSession(profile);
  try {
    const opened = await s.invoke('open_library', { path: root });
    assert.ok('ok' in opened, JSON.stringify(opened));
    // The first open scans the folder and writes the index in the background.
    const file = await waitFor('the first index file', () => indexFile(profile));
    assert.deepEqual(tagsIn(file, ITEMS[0]), { root, tags: [] });

    const updated = await s.invoke('update_items', { ids: [ITEMS[0]], patch: { addTags: [TAG] } });
    assert.ok('ok' in updated, JSON.stringify(updated));

    await closeProgram(s);
    assert.deepEqual(tagsIn(indexFile(profile), ITEMS[0]), { root, tags: [TAG] });
    assert.deepEqual(tagsIn(indexFile(profile), ITEMS[1]).tags, []);
  } catch (e) {
    e.message += `\n--- driver and program output ---\n${s.log.text}`;
    throw e;
  } finally {
    await s.close();
  }
});

test('ending the program after an open from a valid index without edits leaves the index alone', async () => {
  const root = makeLibrary();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavix-e2e-'));

  // A first run leaves a valid index behind.
  const first = await openSession(profile);
  try {
    assert.ok('ok' in (await first.invoke('open_library', { path: root })));
    await waitFor('the first index file', () => indexFile(profile));
    await closeProgram(first);
  } finally {
    await first.close();
  }

  const s = await openSession(profile);
  try {
    await s.execute(`window.__ready = [];
      window.__KAVIX_LISTEN__('kavix:library-index-ready', (e) => window.__ready.push(e.payload));`);
    assert.ok('ok' in (await s.invoke('open_library', { path: root })));
    // The check of the index against the folder runs after the open; only
    // once it is done is the library's state settled.
    await waitFor('the index check', () => s.execute('return window.__ready.length > 0;'));
    const file = indexFile(profile);
    const before = fs.statSync(file, { bigint: true });

    await closeProgram(s);
    const after = fs.statSync(indexFile(profile), { bigint: true });
    assert.equal(after.ino, before.ino);
    assert.equal(after.mtimeNs, before.mtimeNs);
    assert.deepEqual(tagsIn(indexFile(profile), ITEMS[0]), { root, tags: [] });
  } catch (e) {
    e.message += `\n--- driver and program output ---\n${s.log.text}`;
    throw e;
  } finally {
    await s.close();
  }
});
