import { describe, expect, test, vi } from 'vitest';
import type { ItemListEntry } from '../../lib/types';
import { buildItemActions, type ActionContext, type ActionRunners } from './actions';

const entry = (id: string, extra: Partial<ItemListEntry> = {}): ItemListEntry => ({
  id,
  name: id,
  ext: 'png',
  width: 10,
  height: 10,
  size: 1,
  tags: [],
  folders: [],
  isDeleted: false,
  url: '',
  sourceImageUrl: null,
  annotation: '',
  modificationTime: 0,
  lastModified: 0,
  duration: null,
  noThumbnail: null,
  star: 0,
  pinned: false,
  btime: null,
  mtime: null,
  bpm: null,
  commentCount: 0,
  medium: null,
  palettes: [],
  ...extra,
});

const runners = (): ActionRunners => ({ open: vi.fn(), openAction: vi.fn(), dialog: vi.fn(), patch: vi.fn(), copyTags: vi.fn() });
const ctx = (c: Partial<ActionContext>): ActionContext => ({
  items: [entry('A')],
  trashView: false,
  folderId: null,
  busy: false,
  hasFolders: true,
  tagClipboard: [],
  ...c,
});
const shape = (c: Partial<ActionContext>) =>
  buildItemActions(ctx(c), runners()).map((a) => `${a.separator ? '|' : ''}${a.id}${a.disabled ? '(off)' : ''}`);

const WEB = 'https://example.com/a';

describe('which entries show and which are disabled', () => {
  test.each<[string, Partial<ActionContext>, string[]]>([
    ['one item', {}, ['open', 'window', 'system', 'reveal', 'copy', '|rename', 'add-folder', 'pin', 'copy-tags(off)', 'paste-tags(off)', '|trash']],
    [
      'one item with a web address, in a folder, with tags to paste',
      { items: [entry('A', { url: WEB, tags: ['x'] })], folderId: 'F', tagClipboard: ['x'] },
      ['open', 'window', 'system', 'reveal', 'copy', 'source', '|rename', 'add-folder', 'pin', 'copy-tags', 'paste-tags', 'remove-folder', '|trash'],
    ],
    [
      'several items',
      { items: [entry('A'), entry('B', { tags: ['t'] })] },
      ['|add-folder', 'pin', 'copy-tags', 'paste-tags(off)', '|trash'],
    ],
    ['busy', { busy: true }, ['open', 'window', 'system', 'reveal', 'copy', '|rename(off)', 'add-folder(off)', 'pin(off)', 'copy-tags(off)', 'paste-tags(off)', '|trash(off)']],
    ['no folder in the library', { hasFolders: false }, ['open', 'window', 'system', 'reveal', 'copy', '|rename', 'add-folder(off)', 'pin', 'copy-tags(off)', 'paste-tags(off)', '|trash']],
    ['only status tags', { items: [entry('A', { tags: ['Kavix/参考状态/候选'] })] }, ['open', 'window', 'system', 'reveal', 'copy', '|rename', 'add-folder', 'pin', 'copy-tags(off)', 'paste-tags(off)', '|trash']],
    ['one item in the trash', { trashView: true, items: [entry('A', { url: WEB })] }, ['open', 'window', 'system', 'reveal', 'copy', 'source', '|restore']],
    ['several items in the trash', { trashView: true, items: [entry('A'), entry('B')] }, ['restore']],
    ['an ftp address opens no source', { items: [entry('A', { url: 'ftp://x.org/a' })], trashView: true }, ['open', 'window', 'system', 'reveal', 'copy', '|restore']],
  ])('%s', (_name, c, expected) => {
    expect(shape(c)).toEqual(expected);
  });
});

test.each([
  [[false, true], '置顶', true],
  [[true, true], '取消置顶', false],
])('pin with pinned %o reads %s and sets %s for all', (pins, label, value) => {
  const run = runners();
  const items = pins.map((p, i) => entry(`I${i}`, { pinned: p }));
  const pin = buildItemActions(ctx({ items }), run).find((a) => a.id === 'pin')!;
  expect(pin.label).toBe(label);
  pin.run();
  expect(run.patch).toHaveBeenCalledWith(['I0', 'I1'], { pinned: value });
});

test('entries run on every item of the menu', () => {
  const run = runners();
  const items = [entry('A'), entry('B')];
  const list = buildItemActions(ctx({ items, folderId: 'F', tagClipboard: ['x', 'y'] }), run);
  for (const a of list) a.run();
  expect(run.patch).toHaveBeenCalledWith(['A', 'B'], { addTags: ['x', 'y'] });
  expect(run.patch).toHaveBeenCalledWith(['A', 'B'], { removeFolders: ['F'] });
  expect(run.patch).toHaveBeenCalledWith(['A', 'B'], { isDeleted: true });
  expect(run.dialog).toHaveBeenCalledWith('folder', items);
  expect(run.copyTags).toHaveBeenCalledWith(items);
});
