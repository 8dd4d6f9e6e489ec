import { expect, test, vi } from 'vitest';
import { viewerMenuEntries, type ViewerMenuActions, type ViewerMenuState } from './viewerMenu';

const actions = (): ViewerMenuActions => ({
  open: vi.fn(),
  reveal: vi.fn(),
  copyImage: vi.fn(),
  copyPath: vi.fn(),
  copyLink: vi.fn(),
  toggleGif: vi.fn(),
  gifStep: vi.fn(),
  rotate: vi.fn(),
  flip: vi.fn(),
  resetTransform: vi.fn(),
  toggleNavigator: vi.fn(),
  preferences: vi.fn(),
  openWindow: vi.fn(),
  collect: vi.fn(),
  close: vi.fn(),
});
const state = (s: Partial<ViewerMenuState>): ViewerMenuState => ({
  hasFile: true,
  image: true,
  webUrl: false,
  gif: null,
  transformed: false,
  navigatorShown: false,
  preferences: true,
  collecting: null,
  ...s,
});
const labels = (s: Partial<ViewerMenuState>) =>
  viewerMenuEntries(state(s), actions()).map((e) => (e.separator ? '—' : `${e.checked ? '✓' : ''}${e.label}${e.disabled ? '(off)' : ''}`));

test.each<[string, Partial<ViewerMenuState>, string[]]>([
  [
    'an image with its file',
    {},
    ['打开文件', '在文件夹中显示', '—', '复制图片', '复制文件路径', '—', '顺时针旋转', '逆时针旋转', '水平翻转', '垂直翻转', '—', '显示导航图', '滚轮设置…', '在独立窗口打开', '—', '关闭'],
  ],
  [
    'a bookmark without a file',
    { image: false, hasFile: false, webUrl: true, preferences: false },
    ['打开文件(off)', '在文件夹中显示(off)', '—', '复制文件路径(off)', '复制链接', '—', '滚轮设置…(off)', '在独立窗口打开', '—', '关闭'],
  ],
  [
    'a paused GIF, turned, with the navigator shown',
    { gif: { paused: true }, transformed: true, navigatorShown: true },
    ['打开文件', '在文件夹中显示', '—', '复制图片', '复制文件路径', '—', '播放 GIF', '上一帧', '下一帧', '—', '顺时针旋转', '逆时针旋转', '水平翻转', '垂直翻转', '重置旋转/翻转', '—', '✓显示导航图', '滚轮设置…', '在独立窗口打开', '—', '关闭'],
  ],
  [
    'the local image viewer while collecting',
    { image: false, collecting: true },
    ['打开文件', '在文件夹中显示', '—', '复制文件路径', '—', '滚轮设置…', '收录到素材库(off)', '—', '关闭'],
  ],
])('%s', (_name, s, expected) => {
  expect(labels(s)).toEqual(expected);
});

test('only the entries that can fail keep the menu open until they succeed', () => {
  const kept = viewerMenuEntries(state({}), actions())
    .filter((e) => e.keepOpenOnFailure)
    .map((e) => e.label);
  expect(kept).toEqual(['打开文件', '复制图片', '在独立窗口打开']);
});
