// The workspace's global keys, live while it is mounted. Panels that hold
// the keyboard (viewer, menus, dialogs, modal panels) keep it to themselves.
import { useEffect, type RefObject } from 'react';
import { useLatest } from '../lib/hooks/useLatest';
import type { LayoutMode } from '../lib/settings';
import type { ItemListEntry, LibraryView } from '../lib/types';
import { keepsDefault, workspaceKeyEffect } from './itemOperations';
import type { Navigation } from './model';
import type { ItemOperations } from './useItemOperations';

const FIELD = 'input, textarea, select';
const CONTROL = 'button, a, [role="separator"]';

export interface KeyMapTargets {
  libraryOpen: boolean;
  // A surface that holds the keyboard is shown (model.ts lists them).
  modalShown: boolean;
  busy: boolean;
  visibleCount: number;
  selected: readonly ItemListEntry[];
  nav: Navigation;
  ops: ItemOperations;
  searchRef: RefObject<HTMLInputElement | null>;
  setLayout(mode: LayoutMode): void;
  navigate(view: LibraryView): void;
  selectAll(): void;
  clearSelection(): void;
  toggleInspector(): void;
}

export function useKeyMap(targets: KeyMapTargets): void {
  const latest = useLatest(targets);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const t = latest.current;
      const { ops, selected, nav } = t;
      if (t.modalShown) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target && ((target as HTMLElement).isContentEditable || target.closest(FIELD))) return;
      const effect = workspaceKeyEffect(e, {
        libraryOpen: t.libraryOpen,
        visibleCount: t.visibleCount,
        selectedCount: selected.length,
        view: nav.view,
        folderId: nav.folderId,
        tagClipboard: ops.tagClipboard.length,
        busy: t.busy,
        writing: ops.writing,
        onControl: target !== null && target.closest(CONTROL) !== null,
      });
      if (effect === null) return;
      if (!keepsDefault(effect)) e.preventDefault();
      const ids = selected.map((i) => i.id);
      switch (effect.type) {
        case 'focus-search':
          return t.searchRef.current?.focus();
        case 'layout':
          return t.setLayout(effect.mode);
        case 'navigate':
          return t.navigate(effect.view);
        case 'select-all':
          return t.selectAll();
        case 'copy-tags':
          return ops.copyTags(selected);
        case 'paste-tags':
          return void ops.patch(ids, { addTags: [...ops.tagClipboard] });
        case 'clear-selection':
          return t.clearSelection();
        case 'toggle-inspector':
          return t.toggleInspector();
        case 'trash':
          return void ops.patch(ids, { isDeleted: true });
        case 'remove-from-folder':
          if (nav.folderId !== null) void ops.patch(ids, { removeFolders: [nav.folderId] });
          return;
        case 'rename':
          return ops.requestDialog('rename', selected);
        case 'open':
          return ops.openItem(selected[0].id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [latest]);
}
