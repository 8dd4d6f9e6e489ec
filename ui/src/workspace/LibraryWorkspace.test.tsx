// @vitest-environment happy-dom
// The whole workspace over a fake program: opens, imports, the viewer and
// the keys meet here, across the hooks that each test alone.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mount, settle, type Mounted } from '../test/render';
import { expectConsole } from '../test/setup';
import { STORAGE_KEYS } from '../lib/settings';
import type { ItemListEntry, LibrarySummary } from '../lib/types';
import { entryOf } from '../features/viewer/viewerModel';
import LibraryWorkspace from './LibraryWorkspace';

// The whole workspace renders several times per step: on a busy machine a
// test takes seconds, and one cut off would run on into the next.
vi.setConfig({ testTimeout: 30_000 });

const A = '/libs/a.library';
const B = '/libs/b.library';

const entryA = entryOf({ id: 'A1', name: 'old-photo', ext: 'jpg', width: 640, height: 480, size: 1000, lastModified: 5 });
const entryB = entryOf({ id: 'B1', name: 'new-photo', ext: 'png', width: 320, height: 200, size: 800, lastModified: 6 });

function summaryOf(root: string, items: readonly ItemListEntry[]): LibrarySummary {
  return {
    root,
    itemCount: items.length,
    activeCount: items.length,
    unfiledCount: items.length,
    untaggedCount: items.length,
    trashCount: 0,
    totalSize: 0,
    applicationVersion: '',
    scannedAt: 0,
    folders: [],
    folderCounts: {},
    tagCounts: {},
    starCounts: [],
    smartFolders: [],
    tagsGroups: [],
    quickAccess: [],
    historyTags: [],
    starredTags: [],
    restoredFromBackup: false,
    indexPending: false,
  };
}

const LIBRARIES: Record<string, ItemListEntry[]> = { [A]: [entryA], [B]: [entryB] };

function detailOf(root: string, entry: ItemListEntry) {
  return { meta: { ...entry }, filePath: `${root}/images/${entry.id}.info/x.${entry.ext}`, infoDir: `${root}/images/${entry.id}.info`, fileName: `x.${entry.ext}` };
}

interface Later<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

function later<T>(): Later<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The program's side of the bridge: one open library, answering as the
// native commands do. A test holds a command back with `hold` and answers it
// itself later.
class FakeProgram {
  open: string | null = null;
  startLibrary: string | null = A;
  dialogAnswers: (string | null)[] = [];
  pluginsFail = false;
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private held = new Map<string, Later<unknown>[]>();

  hold<T>(cmd: string): Later<T> {
    const l = later<T>();
    const queue = this.held.get(cmd) ?? [];
    queue.push(l as Later<unknown>);
    this.held.set(cmd, queue);
    return l;
  }

  answer = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const held = this.held.get(cmd)?.shift();
    if (held) return held.promise;
    switch (cmd) {
      case 'initial_library':
        return this.startLibrary;
      case 'protocol_base':
        return 'veduvazi://localhost';
      case 'plugin_base':
        return 'kavixplugin://localhost';
      case 'list_plugins':
        if (this.pluginsFail) throw '插件目录不可读';
        return [];
      case 'open_library':
        return this.openLibrary(String(args.path));
      case 'library_summary':
        if (this.open === null) throw '尚未打开素材库';
        return summaryOf(this.open, LIBRARIES[this.open]);
      case 'list_items':
        if (this.open === null || args.expectedRoot !== this.open) throw '素材库已切换，请重新选择条目';
        return LIBRARIES[this.open].map((e) => ({ ...e }));
      case 'get_item': {
        if (this.open === null || args.expectedRoot !== this.open) throw '素材库已切换，请重新选择条目';
        const entry = LIBRARIES[this.open].find((e) => e.id === args.id);
        if (!entry) throw '素材不存在';
        return detailOf(this.open, entry);
      }
      case 'shell:dialog.open':
        return this.dialogAnswers.shift() ?? null;
    }
    throw new Error(`unexpected command ${cmd}`);
  };

  openLibrary(path: string): LibrarySummary {
    if (!(path in LIBRARIES)) throw `无法打开素材库：${path}`;
    this.open = path;
    return summaryOf(path, LIBRARIES[path]);
  }

  sent(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

let program: FakeProgram;
let view: Mounted | null = null;

beforeEach(() => {
  localStorage.clear();
  program = new FakeProgram();
  window.__KAVIX_INVOKE__ = (cmd, args) => program.answer(cmd, args);
  window.__KAVIX_LISTEN__ = () => () => undefined;
});

afterEach(() => {
  view?.unmount();
  view = null;
  delete window.__KAVIX_INVOKE__;
  delete window.__KAVIX_LISTEN__;
  delete window.__KAVIX_PAGE_RESTARTED__;
});

// Enough turns for a chain of answers (open, summary, list) to land.
async function flush() {
  for (let i = 0; i < 6; i++) await settle();
}

async function start() {
  view = mount(<LibraryWorkspace />);
  await flush();
}

const $ = (css: string) => view!.container.querySelector<HTMLElement>(css);

const screen = {
  library: () => $('.library-card__name')?.title ?? null,
  viewerShown: () => $('.viewer') !== null,
  viewerTitle: () => $('.viewer-title strong')?.textContent ?? null,
  welcome: () => $('.empty-state') !== null,
  toasts: () => [...view!.container.querySelectorAll('.toast')].map((t) => t.textContent),
  status: () => $('.status-bar')?.textContent ?? '',
  search: () => $('input[aria-label="搜索素材"]'),
};

function key(k: string, mods: { ctrlKey?: boolean; altKey?: boolean } = {}, target: Element = document.body) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));
  });
}

function click(el: Element | null) {
  if (!el) throw new Error('nothing to click');
  act(() => (el as HTMLElement).click());
}

function button(text: string): HTMLElement | null {
  return [...view!.container.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === text) ?? null;
}

// The one item shown is opened the keyboard's way: select all, then Enter.
async function openShownItem() {
  key('a', { ctrlKey: true });
  key('Enter');
  await flush();
}

// Starts a pack import: the tools menu, then the pack and the target folder.
async function startImport() {
  program.dialogAnswers = ['/packs/b.kavix', '/libs'];
  click($('button[aria-label="库工具"]'));
  click(button('导入 .kavix'));
  await flush();
}

describe('opening a library closes the viewer of the one before', () => {
  test('an import that finishes while the viewer is open shows the new library with the viewer closed', async () => {
    await start();
    expect(program.open).toBe(A);
    const imported = program.hold<{ path: string; itemCount: number; name: string }>('import_pack');
    await startImport();
    expect(program.sent('import_pack')).toEqual([{ cmd: 'import_pack', args: { pack: '/packs/b.kavix', parent: '/libs' } }]);

    // The grid stays usable while the pack is unpacked.
    await openShownItem();
    expect(screen.viewerShown()).toBe(true);
    expect(screen.viewerTitle()).toContain('old-photo');

    imported.resolve({ path: B, itemCount: 1, name: 'b' });
    await flush();
    expect(program.open).toBe(B);
    expect(screen.viewerShown()).toBe(false);
    expect(screen.library()).toBe(B);
    expect(screen.status()).toContain('1 项可见');
    expect(screen.toasts()).toContain('已导入并打开 1 项');
    // No edit can reach the new library for the old item: the viewer is gone
    // and nothing asked the new library for it.
    expect(program.sent('get_item').map((c) => c.args)).toEqual([{ id: 'A1', expectedRoot: A }]);
  });

  test('an item answer that arrives after another library was installed is dropped', async () => {
    await start();
    // The picker's open of B waits for the program; meanwhile A1 is opened in A.
    const opened = program.hold<LibrarySummary>('open_library');
    program.dialogAnswers = [B];
    click(button('切换'));
    await flush();
    const item = program.hold<unknown>('get_item');
    await openShownItem();
    expect(screen.viewerShown()).toBe(true);

    opened.resolve(program.openLibrary(B));
    await flush();
    expect(screen.viewerShown()).toBe(false);

    item.resolve(detailOf(A, entryA));
    await flush();
    expect(screen.viewerShown()).toBe(false);
    // The late answer does not count as a view of the new library either.
    expect(localStorage.getItem(STORAGE_KEYS.recentPrefix + B)).toBeNull();
  });

  test('a failed open leaves the workspace keys working', async () => {
    await start();
    const imported = program.hold<{ path: string; itemCount: number; name: string }>('import_pack');
    await startImport();
    await openShownItem();
    expect(screen.viewerShown()).toBe(true);

    // The pack unpacked to a folder that does not open.
    imported.resolve({ path: '/libs/broken.library', itemCount: 1, name: 'broken' });
    await flush();
    expect(screen.welcome()).toBe(true);
    expect(screen.toasts()).toContain('无法打开素材库：/libs/broken.library');

    key('/');
    expect(document.activeElement).toBe(screen.search());
    (document.activeElement as HTMLElement).blur();
    key('4', { altKey: true });
    expect(localStorage.getItem(STORAGE_KEYS.layout)).toBe('list');
  });
});

describe('the library opened at start', () => {
  test.each([
    { name: 'the start-up library', restarted: false, stored: B, start: A, opened: A },
    { name: 'the last library when the program names none', restarted: false, stored: B, start: null, opened: B },
    { name: 'after a restart, the library the page showed', restarted: true, stored: B, start: A, opened: B },
    { name: 'after a restart with none shown, the start-up library', restarted: true, stored: null, start: A, opened: A },
  ])('$name', async ({ restarted, stored, start: startLibrary, opened }) => {
    if (restarted) window.__KAVIX_PAGE_RESTARTED__ = true;
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.lastLibrary, stored);
    program.startLibrary = startLibrary;
    await start();
    expect(program.sent('open_library').map((c) => c.args.path)).toEqual([opened]);
    expect(screen.library()).toBe(opened);
  });
});

test('a plug-in load that fails is a console warning', async () => {
  program.pluginsFail = true;
  await start();
  const said = expectConsole();
  expect(said.map((s) => [s.level, s.text])).toEqual([['warn', expect.stringContaining('[kavix] 插件加载失败')]]);
});

describe('Escape and the preset menu', () => {
  const presets = () => $('details.filter-presets') as HTMLDetailsElement;
  const summary = () => presets().querySelector('summary') as HTMLElement;

  test('on the closed menu Escape clears the selection; in the open menu it only closes the menu', async () => {
    await start();
    key('a', { ctrlKey: true });
    expect(screen.status()).toContain('1 项已选');

    summary().focus();
    key('Escape', {}, summary());
    expect(screen.status()).not.toContain('项已选');

    key('a', { ctrlKey: true });
    click(summary());
    expect(presets().open).toBe(true);
    key('Escape', {}, summary());
    expect(presets().open).toBe(false);
    expect(document.activeElement).toBe(summary());
    expect(screen.status()).toContain('1 项已选');
  });
});
