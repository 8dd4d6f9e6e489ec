import { describe, expect, test } from 'vitest';
import { patchFailureText, patchSuccessText, tagsToCopy, workspaceKeyEffect, type WorkspaceKey, type WorkspaceKeyState } from './itemOperations';

test.each([
  [{ isDeleted: true }, 2, '已移到回收站 2 项素材'],
  [{ isDeleted: false }, 12345, '已恢复 12,345 项素材'],
  [{ addTags: ['x'] }, 1, '已更新 1 项素材'],
])('success toast of %o', (patch, n, text) => {
  expect(patchSuccessText(patch, n)).toBe(text);
});

test('failure toast counts the failures and carries the first message', () => {
  expect(patchFailureText([])).toBeNull();
  expect(patchFailureText([{ id: 'a', error: '条目元数据必须为 JSON 对象' }, { id: 'b', error: 'other' }])).toBe(
    '2 项写入失败。条目元数据必须为 JSON 对象',
  );
});

test('copied tags: distinct, first-seen order, no reference statuses', () => {
  expect(tagsToCopy([{ tags: ['b', 'Kavix/参考状态/候选', 'a'] }, { tags: ['a', 'c', 'b'] }])).toEqual(['b', 'a', 'c']);
  expect(tagsToCopy([{ tags: ['Kavix/参考状态/已选用'] }])).toEqual([]);
});

const key = (k: string, m: Partial<WorkspaceKey> = {}): WorkspaceKey => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  ...m,
});
const state = (s: Partial<WorkspaceKeyState> = {}): WorkspaceKeyState => ({
  libraryOpen: true,
  visibleCount: 5,
  selectedCount: 1,
  view: 'all',
  folderId: null,
  tagClipboard: 0,
  busy: false,
  writing: false,
  onControl: false,
  ...s,
});

describe('global key map', () => {
  test.each<[string, WorkspaceKey, WorkspaceKeyState, unknown]>([
    ['/ focuses the search', key('/'), state({ libraryOpen: false }), { type: 'focus-search' }],
    ['Alt+3 picks the square layout', key('3', { altKey: true }), state({ libraryOpen: false }), { type: 'layout', mode: 'square' }],
    ['Ctrl+7 goes to the trash', key('7', { ctrlKey: true }), state(), { type: 'navigate', view: 'trash' }],
    ['Meta+2 goes to unfiled', key('2', { metaKey: true }), state(), { type: 'navigate', view: 'unfiled' }],
    ['Mod+1 before a library is open', key('1', { ctrlKey: true }), state({ libraryOpen: false }), null],
    ['Mod+5 is no view', key('5', { ctrlKey: true }), state(), null],
    ['Mod+Shift+A selects all', key('A', { ctrlKey: true, shiftKey: true }), state(), { type: 'select-all' }],
    ['Mod+A with nothing visible', key('a', { ctrlKey: true }), state({ visibleCount: 0 }), null],
    ['Mod+Shift+C copies tags', key('C', { ctrlKey: true, shiftKey: true }), state(), { type: 'copy-tags' }],
    ['Mod+Shift+C held', key('C', { ctrlKey: true, shiftKey: true, repeat: true }), state(), { type: 'none' }],
    ['Mod+Shift+C in the trash', key('C', { ctrlKey: true, shiftKey: true }), state({ view: 'trash' }), null],
    ['Mod+Shift+V pastes', key('V', { metaKey: true, shiftKey: true }), state({ tagClipboard: 2 }), { type: 'paste-tags' }],
    ['Mod+Shift+V with an empty tag clipboard', key('V', { ctrlKey: true, shiftKey: true }), state(), { type: 'none' }],
    ['Mod+Shift+V in the trash', key('V', { ctrlKey: true, shiftKey: true }), state({ view: 'trash', tagClipboard: 1 }), null],
    ['Escape clears the selection', key('Escape'), state(), { type: 'clear-selection' }],
    ['I toggles the inspector', key('I'), state(), { type: 'toggle-inspector' }],
    ['I without a library', key('i'), state({ libraryOpen: false }), null],
    ['Delete trashes', key('Delete'), state({ selectedCount: 3 }), { type: 'trash' }],
    ['held Delete sends one patch', key('Delete', { repeat: true }), state(), { type: 'none' }],
    ['Delete in the trash', key('Delete'), state({ view: 'trash' }), null],
    ['Delete with nothing selected', key('Delete'), state({ selectedCount: 0 }), null],
    ['Shift+Delete in a folder', key('Delete', { shiftKey: true }), state({ folderId: 'F' }), { type: 'remove-from-folder' }],
    ['Shift+Delete without a folder', key('Delete', { shiftKey: true }), state(), { type: 'none' }],
    ['F2 renames one item', key('F2'), state(), { type: 'rename' }],
    ['F2 while writing', key('F2'), state({ writing: true }), { type: 'none' }],
    ['F2 with two items', key('F2'), state({ selectedCount: 2 }), null],
    ['F2 in the trash', key('F2'), state({ view: 'trash' }), null],
    ['Enter opens one item', key('Enter'), state(), { type: 'open' }],
    ['Enter on a toolbar button', key('Enter'), state({ onControl: true }), null],
    ['Enter with two items', key('Enter'), state({ selectedCount: 2 }), null],
  ])('%s', (_name, e, s, expected) => {
    expect(workspaceKeyEffect(e, s)).toEqual(expected);
  });
});
