// Folder and smart-folder edits on behalf of the sidebar and the editor. After
// every edit the summary and the list are reloaded, so the sidebar shows the
// stored result (counts included) and never a guess of the page.
import { createElement, useEffect, useState, type ReactNode } from 'react';
import { createFolder, createSmartFolder, mutateSmartFolder } from '../lib/commands';
import { useLatest, useStableCallback } from '../lib/hooks/useLatest';
import { errorText } from '../lib/native';
import type { LibrarySummary, Rule, SmartFolder } from '../lib/types';
import type { SmartActions } from '../features/sidebar/FolderTree';
import { SmartFolderEditor } from '../features/sidebar/SmartFolderEditor';
import type { GroupEditOut, MatchMode } from '../features/sidebar/smartFolderModel';

export interface FolderEditDeps {
  summary: LibrarySummary | null;
  busy: boolean;
  folderId: string | null;
  smartFolderId: string | null;
  refreshSummary(): Promise<void>;
  reloadList(): void;
  goAll(): void;
  showSuccess(text: string): void;
}

type EditorState = { root: string; folder?: SmartFolder } | null;

export function findSmartFolder(list: readonly SmartFolder[] | undefined, id: string): SmartFolder | null {
  for (const f of list ?? []) {
    if (f.id === id) return f;
    const inner = findSmartFolder(f.children, id);
    if (inner) return inner;
  }
  return null;
}

export function useFolderEdits(deps: FolderEditDeps) {
  const d = useLatest(deps);
  const [editor, setEditor] = useState<EditorState>(null);
  const root = deps.summary?.root ?? null;

  // Another library: the editor belonged to the old one.
  useEffect(() => setEditor(null), [root]);

  const refresh = async () => {
    await d.current.refreshSummary();
    d.current.reloadList();
  };

  const onCreateFolder = useStableCallback(async (name: string) => {
    const at = d.current.summary?.root;
    if (!at) throw new Error('尚未打开素材库');
    await createFolder(name, at);
    try {
      await refresh();
    } catch (e) {
      d.current.showSuccess(`文件夹已创建。刷新侧栏失败：${errorText(e)}`);
    }
  });

  const onFolderChanged = useStableCallback(async (deletedId: string | null) => {
    if (deletedId !== null && deletedId === d.current.folderId) d.current.goAll();
    await refresh();
  });

  const createSmart = useStableCallback(async (name: string, matchMode: MatchMode, rules: Rule[]) => {
    const at = editor?.root;
    if (!at || at !== d.current.summary?.root || d.current.busy) throw new Error('素材库已切换，请重新打开创建窗口');
    await createSmartFolder(name, matchMode, rules, at);
    d.current.showSuccess(`已创建规则文件夹「${name}」`);
    await refresh();
  });

  const updateSmart = useStableCallback(async (folder: SmartFolder, name: string, groups: GroupEditOut[] | undefined) => {
    const at = editor?.root;
    if (!at || at !== d.current.summary?.root || d.current.busy) throw new Error('素材库当前无法写入，请刷新后重试');
    const mutation: Record<string, unknown> = { kind: 'update', name };
    if (groups !== undefined) mutation.groups = groups;
    await mutateSmartFolder(at, folder.id, folder.modificationTime, mutation);
    d.current.showSuccess('规则文件夹已更新');
    await refresh();
  });

  const smartActions: SmartActions = {
    edit: (id: string) => {
      const s = d.current.summary;
      const folder = s ? findSmartFolder(s.smartFolders, id) : null;
      if (s && folder) setEditor({ root: s.root, folder });
    },
    remove: async (id: string) => {
      const s = d.current.summary;
      const folder = s ? findSmartFolder(s.smartFolders, id) : null;
      if (!s || !folder) throw new Error('找不到规则文件夹，请刷新后重试');
      await mutateSmartFolder(s.root, id, folder.modificationTime, { kind: 'delete' });
      if (d.current.smartFolderId === id) d.current.goAll();
      d.current.showSuccess(`已删除规则文件夹「${folder.name}」`);
      await refresh();
    },
  };

  const onOpenSmartFolderCreate = () => {
    if (root) setEditor({ root });
  };

  const editorElement: ReactNode = editor
    ? createElement(SmartFolderEditor, {
        key: editor.folder?.id ?? 'new',
        folder: editor.folder,
        onCreate: createSmart,
        onUpdate: updateSmart,
        onClose: () => setEditor(null),
      })
    : null;

  return { onCreateFolder, onFolderChanged, smartActions, onOpenSmartFolderCreate, editorElement };
}
