// Folder and smart-folder edits on behalf of the sidebar and the editor. After
// every edit the summary and the list are reloaded, so the sidebar shows the
// stored result (counts included) and never a guess of the page.
import { createElement, useEffect, useState, type ReactNode } from 'react';
import { createFolder, createSmartFolder, mutateSmartFolder } from '../lib/commands';
import { useLatest, useStableCallback } from '../lib/hooks/useLatest';
import type { LibrarySummary, Rule, SmartFolder } from '../lib/types';
import type { SmartActions } from '../features/sidebar/FolderTree';
import { SmartFolderEditor } from '../features/sidebar/SmartFolderEditor';
import type { GroupEditOut, MatchMode } from '../features/sidebar/smartFolderModel';
import {
  changeSmartFolderFlow,
  createFolderFlow,
  createSmartFolderFlow,
  deleteSmartFolderFlow,
  folderChangedFlow,
  type FolderFlowDeps,
} from './folderFlows';
import { findSmartFolder } from './model';

export interface FolderEditDeps {
  summary: LibrarySummary | null;
  busy: boolean;
  writing: boolean;
  folderId: string | null;
  smartFolderId: string | null;
  generation(): number;
  refreshSummary(): Promise<LibrarySummary | null>;
  reloadList(): void;
  clearQuery(): void;
  goAll(): void;
  goFolder(id: string): void;
  goSmartFolder(id: string): void;
  showSuccess(text: string): void;
  showError(text: string): void;
}

type EditorState = { root: string; folder?: SmartFolder } | null;

export { findSmartFolder };

export function useFolderEdits(deps: FolderEditDeps) {
  const d = useLatest(deps);
  const [editor, setEditor] = useState<EditorState>(null);
  const root = deps.summary?.root ?? null;

  // Another library: the editor belonged to the old one.
  useEffect(() => setEditor(null), [root]);

  const flows: FolderFlowDeps = {
    commands: { createFolder, createSmartFolder, mutateSmartFolder },
    summary: () => d.current.summary,
    busy: () => d.current.busy,
    writing: () => d.current.writing,
    generation: () => d.current.generation(),
    currentFolderId: () => d.current.folderId,
    currentSmartFolderId: () => d.current.smartFolderId,
    refreshSummary: () => d.current.refreshSummary(),
    reloadList: () => d.current.reloadList(),
    clearQuery: () => d.current.clearQuery(),
    goAll: () => d.current.goAll(),
    goFolder: (id) => d.current.goFolder(id),
    goSmartFolder: (id) => d.current.goSmartFolder(id),
    showSuccess: (t) => d.current.showSuccess(t),
    showError: (t) => d.current.showError(t),
  };

  const onCreateFolder = useStableCallback((name: string) => createFolderFlow(flows, name));
  const onFolderChanged = useStableCallback((deletedId: string | null) => folderChangedFlow(flows, deletedId));
  const editorRoot = editor?.root ?? null;
  const createSmart = useStableCallback((name: string, matchMode: MatchMode, rules: Rule[]) =>
    createSmartFolderFlow(flows, editorRoot, name, matchMode, rules),
  );
  const updateSmart = useStableCallback((folder: SmartFolder, name: string, groups: GroupEditOut[] | undefined) =>
    changeSmartFolderFlow(flows, folder, groups === undefined ? { kind: 'update', name } : { kind: 'update', name, groups }, editorRoot),
  );

  const smartActions: SmartActions = {
    edit: (id: string) => {
      const s = d.current.summary;
      const folder = s ? findSmartFolder(s.smartFolders, id) : null;
      if (s && folder) setEditor({ root: s.root, folder });
    },
    remove: (id: string) => deleteSmartFolderFlow(flows, id),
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
