// What the workspace does with items: opening one in the viewer, the one
// patch flow every item edit goes through, the item open actions, the tag
// clipboard, and the item menu and dialog requests.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ViewerItem } from '../features/viewer/ItemViewer';
import type { ItemOpenAction } from '../features/item-actions/actions';
import { getItem, openItemFile, openPreviewWindow, updateItems, type ItemPatch } from '../lib/commands';
import { normalizeWebUrl, openWebUrl } from '../lib/helpers';
import { useLatest, useStableCallback } from '../lib/hooks/useLatest';
import { errorText } from '../lib/native';
import { pushRecent } from '../lib/settings';
import type { ItemListEntry } from '../lib/types';
import type { Selection } from '../features/grid/selection';
import { copiedTagsText, patchFailureText, patchSuccessText, tagsToCopy } from './itemOperations';


export interface MenuRequest {
  x: number;
  y: number;
  items: ItemListEntry[];
  scope: string;
}

export interface DialogRequest {
  action: 'rename' | 'folder';
  items: ItemListEntry[];
  scope: string;
}

export interface ItemOperationsInput {
  root: string | null;
  busy: boolean;
  items: readonly ItemListEntry[];
  visible: readonly ItemListEntry[];
  selection: Selection;
  updateSelection(fn: (s: Selection) => Selection): void;
  scope: string;
  generation(): number;
  refreshSummary(): Promise<unknown>;
  setRecent(list: readonly string[]): void;
  reload(): void;
  showSuccess(text: string): void;
  showError(text: string | null): void;
}

export interface ItemOperations {
  detail: ViewerItem | null;
  detailLoading: boolean;
  writing: boolean;
  tagClipboard: readonly string[];
  menu: MenuRequest | null;
  dialog: DialogRequest | null;
  openItem(id: string): void;
  closeViewer(): void;
  patch(ids: readonly string[], patch: ItemPatch, viewerId?: string): Promise<boolean>;
  openAction(item: ItemListEntry, action: ItemOpenAction): Promise<void>;
  copyTags(items: readonly ItemListEntry[]): void;
  requestDialog(action: 'rename' | 'folder', items: readonly ItemListEntry[]): void;
  // Patches the dialog's items with the value; answers the patch flow's answer.
  submitDialog(value: string): Promise<boolean>;
  closeDialog(): void;
  openMenu(id: string, at: { x: number; y: number; element: HTMLElement }): void;
  closeMenu(giveFocusBack?: boolean): void;
}

export function useItemOperations(input: ItemOperationsInput): ItemOperations {
  const [detail, setDetail] = useState<ViewerItem | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [writing, setWriting] = useState(false);
  const [tagClipboard, setTagClipboard] = useState<readonly string[]>([]);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const detailGen = useRef(0);
  // Set before the first wait, so that a second patch in the same tick is refused.
  const inFlight = useRef(false);
  const menuElement = useRef<HTMLElement | null>(null);
  const latest = useLatest(input);

  const openItem = useStableCallback((id: string) => {
    const { root, items, updateSelection } = latest.current;
    const gen = ++detailGen.current;
    updateSelection((s) => (s.ids.has(id) ? s : { ids: new Set([id]), anchor: id }));
    const entry = items.find((i) => i.id === id);
    const placeholder = entry !== undefined;
    if (entry) setDetail((d) => (d !== null && d.meta.id === id ? d : { meta: { ...entry } }));
    setDetailLoading(true);
    getItem(id, root ?? undefined).then(
      (answer) => {
        if (detailGen.current !== gen) return;
        setDetail(answer);
        if (root !== null) latest.current.setRecent(pushRecent(root, id));
      },
      (e) => {
        if (detailGen.current !== gen) return;
        // The placeholder of this open goes; a full detail shown before stays.
        if (placeholder) setDetail((d) => (d !== null && d.meta.id === id && d.infoDir === undefined ? null : d));
        latest.current.showError(errorText(e));
      },
    ).finally(() => {
      if (detailGen.current === gen) setDetailLoading(false);
    });
  });

  const closeViewer = useCallback(() => {
    detailGen.current += 1;
    setDetailLoading(false);
    setDetail(null);
  }, []);

  const patch = useStableCallback(async (ids: readonly string[], p: ItemPatch, viewerId?: string): Promise<boolean> => {
    const { root, busy } = latest.current;
    if (root === null || ids.length === 0 || inFlight.current || busy) return false;
    const gen = latest.current.generation();
    inFlight.current = true;
    setWriting(true);
    latest.current.showError(null);
    try {
      const report = await updateItems(root, [...ids], p);
      if (latest.current.generation() !== gen) return false;
      if (report.updated.length > 0) {
        latest.current.reload();
        latest.current.showSuccess(patchSuccessText(p, report.updated.length));
        if (p.isDeleted !== undefined) {
          const gone = new Set(report.updated);
          latest.current.updateSelection((s) => ({ ids: new Set([...s.ids].filter((id) => !gone.has(id))), anchor: s.anchor }));
        }
        await latest.current.refreshSummary();
        if (viewerId !== undefined && report.updated.includes(viewerId)) {
          const fresh = await getItem(viewerId, root);
          if (latest.current.generation() === gen) setDetail((d) => (d !== null && d.meta.id === viewerId ? fresh : d));
        }
      }
      const failure = patchFailureText(report.failed);
      if (failure !== null) latest.current.showError(failure);
      return report.failed.length === 0;
    } catch (e) {
      latest.current.showError(errorText(e));
      return false;
    } finally {
      inFlight.current = false;
      setWriting(false);
    }
  });

  const openAction = useStableCallback(async (item: ItemListEntry, action: ItemOpenAction): Promise<void> => {
    const root = latest.current.root;
    if (root === null) return;
    try {
      if (action === 'window') await openPreviewWindow(item.id, root);
      else if (action === 'source') {
        if (normalizeWebUrl(item.url) !== null) await openWebUrl(item.url);
      } else {
        // The program writes the clipboard itself: a page write after this
        // wait would have lost the user's gesture.
        await openItemFile(item.id, root, action);
        if (action === 'copy') latest.current.showSuccess('已复制文件路径');
      }
    } catch (e) {
      latest.current.showError(errorText(e));
    }
  });

  const copyTags = useStableCallback((items: readonly ItemListEntry[]) => {
    const tags = tagsToCopy(items);
    if (tags.length === 0) return;
    setTagClipboard(tags);
    latest.current.showSuccess(copiedTagsText(tags.length));
  });

  const requestDialog = useStableCallback((action: 'rename' | 'folder', items: readonly ItemListEntry[]) => {
    setDialog({ action, items: [...items], scope: latest.current.scope });
  });
  const closeDialog = useCallback(() => setDialog(null), []);
  const dialogNow = useLatest(dialog);
  const submitDialog = useStableCallback(async (value: string): Promise<boolean> => {
    const d = dialogNow.current;
    if (d === null) return false;
    return patch(
      d.items.map((i) => i.id),
      d.action === 'rename' ? { name: value } : { addFolders: [value] },
    );
  });

  const openMenu = useStableCallback((id: string, at: { x: number; y: number; element: HTMLElement }) => {
    const { visible, selection, updateSelection, scope } = latest.current;
    const entry = visible.find((i) => i.id === id);
    if (!entry) return;
    let items: ItemListEntry[];
    if (selection.ids.has(id)) items = visible.filter((i) => selection.ids.has(i.id));
    else {
      items = [entry];
      updateSelection(() => ({ ids: new Set([id]), anchor: id }));
    }
    menuElement.current = at.element;
    setMenu({ x: at.x, y: at.y, items, scope });
  });

  const closeMenu = useCallback((giveFocusBack?: boolean) => {
    setMenu(null);
    const el = menuElement.current;
    menuElement.current = null;
    if (giveFocusBack && el && el.isConnected) el.focus({ preventScroll: true });
  }, []);

  // Both requests go with the selection.
  const selectionEmpty = input.selection.ids.size === 0;
  useEffect(() => {
    if (!selectionEmpty) return;
    setMenu(null);
    setDialog(null);
  }, [selectionEmpty]);

  return {
    detail,
    detailLoading,
    writing,
    tagClipboard,
    menu: menu !== null && menu.scope === input.scope ? menu : null,
    dialog: dialog !== null && dialog.scope === input.scope ? dialog : null,
    openItem,
    closeViewer,
    patch,
    openAction,
    copyTags,
    requestDialog,
    submitDialog,
    closeDialog,
    openMenu,
    closeMenu,
  };
}
