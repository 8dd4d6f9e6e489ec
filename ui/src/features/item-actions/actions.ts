// The item menu's entries for the items it acts on: which show, which are
// disabled, and what each runs.
import type { ItemPatch } from '../../lib/commands';
import { isReferenceStatusTag, normalizeWebUrl } from '../../lib/helpers';
import type { IconName } from '../../lib/icons';
import type { ItemListEntry } from '../../lib/types';

export type ItemOpenAction = 'window' | 'source' | 'system' | 'reveal' | 'copy';

export interface ItemAction {
  id: string;
  label: string;
  icon: IconName;
  shortcut?: string;
  separator?: boolean;
  danger?: boolean;
  disabled?: boolean;
  run(): void;
}

export interface ActionContext {
  items: readonly ItemListEntry[];
  trashView: boolean;
  folderId: string | null;
  busy: boolean;
  hasFolders: boolean;
  tagClipboard: readonly string[];
}

export interface ActionRunners {
  open(id: string): void;
  openAction(item: ItemListEntry, action: ItemOpenAction): void;
  dialog(action: 'rename' | 'folder', items: readonly ItemListEntry[]): void;
  patch(ids: string[], patch: ItemPatch): void;
  copyTags(items: readonly ItemListEntry[]): void;
}

export function buildItemActions(c: ActionContext, run: ActionRunners): ItemAction[] {
  const { items, trashView, busy } = c;
  const one = items.length === 1 ? items[0] : null;
  const ids = items.map((i) => i.id);
  const list: ItemAction[] = [];
  if (one) {
    list.push(
      { id: 'open', label: '查看素材', icon: 'image', shortcut: 'Enter', run: () => run.open(one.id) },
      { id: 'window', label: '在新窗口查看', icon: 'panel', run: () => run.openAction(one, 'window') },
      { id: 'system', label: '用默认应用打开', icon: 'external', run: () => run.openAction(one, 'system') },
      { id: 'reveal', label: '在文件管理器中显示', icon: 'folder', run: () => run.openAction(one, 'reveal') },
      { id: 'copy', label: '复制文件路径', icon: 'copy', run: () => run.openAction(one, 'copy') },
    );
    if (normalizeWebUrl(one.url) !== null)
      list.push({ id: 'source', label: '打开来源网页', icon: 'globe', run: () => run.openAction(one, 'source') });
  }
  if (!trashView) {
    if (one)
      list.push({ id: 'rename', label: '重命名', icon: 'sliders', shortcut: 'F2', separator: true, disabled: busy, run: () => run.dialog('rename', items) });
    list.push({
      id: 'add-folder',
      label: '添加到文件夹…',
      icon: 'folder',
      separator: !one,
      disabled: busy || !c.hasFolders,
      run: () => run.dialog('folder', items),
    });
    const allPinned = items.every((i) => i.pinned);
    list.push(
      { id: 'pin', label: allPinned ? '取消置顶' : '置顶', icon: 'inbox', disabled: busy, run: () => run.patch(ids, { pinned: !allPinned }) },
      {
        id: 'copy-tags',
        label: '复制标签',
        icon: 'copy',
        shortcut: 'Ctrl+Shift+C',
        disabled: !items.some((i) => i.tags.some((t) => !isReferenceStatusTag(t))),
        run: () => run.copyTags(items),
      },
      {
        id: 'paste-tags',
        label: '粘贴标签',
        icon: 'plus',
        shortcut: 'Ctrl+Shift+V',
        disabled: busy || c.tagClipboard.length === 0,
        run: () => run.patch(ids, { addTags: [...c.tagClipboard] }),
      },
    );
    const folder = c.folderId;
    if (folder !== null)
      list.push({ id: 'remove-folder', label: '从当前文件夹移除', icon: 'minus', shortcut: 'Shift+Delete', disabled: busy, run: () => run.patch(ids, { removeFolders: [folder] }) });
    list.push({ id: 'trash', label: '移到回收站', icon: 'trash', shortcut: 'Delete', separator: true, danger: true, disabled: busy, run: () => run.patch(ids, { isDeleted: true }) });
  } else {
    list.push({ id: 'restore', label: '恢复素材', icon: 'refresh', separator: list.length > 0, disabled: busy, run: () => run.patch(ids, { isDeleted: false }) });
  }
  return list;
}
