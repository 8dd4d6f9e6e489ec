// The entries of the viewer's context menu for what it shows.

export interface MenuEntry {
  label?: string;
  accel?: string;
  separator?: boolean;
  disabled?: boolean;
  checked?: boolean;
  // The menu closes only once the entry has succeeded.
  keepOpenOnFailure?: boolean;
  run?: () => unknown;
}

export interface ViewerMenuState {
  hasFile: boolean;
  image: boolean;
  webUrl: boolean;
  // Set for a GIF whose player is ready with frames.
  gif: { paused: boolean } | null;
  transformed: boolean;
  navigatorShown: boolean;
  preferences: boolean;
  // Set in the local image viewer: whether a collection runs.
  collecting: boolean | null;
}

export interface ViewerMenuActions {
  open(): unknown;
  reveal(): unknown;
  copyImage(): unknown;
  copyPath(): unknown;
  copyLink(): void;
  toggleGif(): void;
  gifStep(n: number): void;
  rotate(by: number): void;
  flip(axis: 'x' | 'y'): void;
  resetTransform(): void;
  toggleNavigator(): void;
  preferences(): void;
  openWindow(): unknown;
  collect(): void;
  close(): void;
}

const SEPARATOR: MenuEntry = { separator: true };

export function viewerMenuEntries(s: ViewerMenuState, a: ViewerMenuActions): MenuEntry[] {
  const out: MenuEntry[] = [
    { label: '打开文件', disabled: !s.hasFile, keepOpenOnFailure: true, run: a.open },
    { label: '在文件夹中显示', disabled: !s.hasFile, run: a.reveal },
    SEPARATOR,
  ];
  if (s.image) out.push({ label: '复制图片', accel: 'Ctrl+C', keepOpenOnFailure: true, run: a.copyImage });
  out.push({ label: '复制文件路径', disabled: !s.hasFile, run: a.copyPath });
  if (s.webUrl) out.push({ label: '复制链接', run: a.copyLink });
  out.push(SEPARATOR);
  if (s.gif)
    out.push(
      { label: s.gif.paused ? '播放 GIF' : '暂停 GIF', accel: 'Space', run: a.toggleGif },
      { label: '上一帧', accel: '[', run: () => a.gifStep(-1) },
      { label: '下一帧', accel: ']', run: () => a.gifStep(1) },
      SEPARATOR,
    );
  if (s.image) {
    out.push(
      { label: '顺时针旋转', accel: 'Shift+R', run: () => a.rotate(90) },
      { label: '逆时针旋转', run: () => a.rotate(-90) },
      { label: '水平翻转', accel: 'Shift+F', run: () => a.flip('x') },
      { label: '垂直翻转', run: () => a.flip('y') },
    );
    if (s.transformed) out.push({ label: '重置旋转/翻转', run: a.resetTransform });
    out.push(SEPARATOR, { label: '显示导航图', checked: s.navigatorShown, accel: 'Ctrl+Alt+8', run: a.toggleNavigator });
  }
  out.push({ label: '滚轮设置…', disabled: !s.preferences, run: a.preferences });
  if (s.collecting === null) out.push({ label: '在独立窗口打开', keepOpenOnFailure: true, run: a.openWindow });
  else out.push({ label: '收录到素材库', disabled: s.collecting, run: a.collect });
  out.push(SEPARATOR, { label: '关闭', accel: 'Esc', run: a.close });
  return out;
}
