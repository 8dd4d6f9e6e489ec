// The main window's app: the one owner of the open library on the page.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ItemGrid } from '../features/grid/ItemGrid';
import { emptySelection, selectBox, selectClick, selectedVisible, type Selection } from '../features/grid/selection';
import { Sidebar } from '../features/sidebar/Sidebar';
import { applyFacetFilters, type FacetFilters } from '../features/toolbar/facets';
import { FilterBar } from '../features/toolbar/FilterBar';
import { sortAfterNavigation, sortItems, type SortKey } from '../features/toolbar/sort';
import { Toolbar } from '../features/toolbar/Toolbar';
import { createFolder, createSmartFolder, librarySummary, listItems, mutateSmartFolder, openLibrary, protocolBase, initialLibrary } from '../lib/commands';
import { folderNameMap } from '../lib/helpers';
import { Icon } from '../lib/icons';
import { errorText, listen, NATIVE_EVENTS, pickLibraryFolder, type Unlisten } from '../lib/native';
import {
  STORAGE_KEYS,
  parseColumnWidth,
  parseInspectorVisible,
  parseLayoutMode,
  readRecentList,
  readText,
  readTheme,
  removeKey,
  writeText,
  type LayoutMode,
  type Theme,
} from '../lib/settings';
import type { ItemListEntry, LibrarySummary, LibraryView, ListParams, Rule, SmartFolder } from '../lib/types';
import {
  ALL_VIEW,
  batchAddedToast,
  captureAddedToast,
  findSmartFolder,
  folderCreatedToast,
  indexReadyEffect,
  listParamsOf,
  reloadDelay,
  sameNavigation,
  viewScope,
  workspaceTitle,
  type Navigation,
} from './model';
import { StatusBar } from './StatusBar';
import { WelcomeScreen } from './WelcomeScreen';

// Until `protocol_base` answers: how this web view reaches the media scheme.
const DEFAULT_MEDIA_BASE = 'veduvazi://localhost';
const SUCCESS_TOAST_MS = 5000;
const ERROR_TOAST_MS = 6000;

interface EditorRequest {
  root: string;
  folder?: SmartFolder;
}

type SmartFolderChange = { kind: 'update'; name: string; groups: unknown[] } | { kind: 'delete' };

// A toast text that clears itself; a new text restarts the wait.
function useToast(ms: number): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (text === null) return;
    const t = setTimeout(() => setText(null), ms);
    return () => clearTimeout(t);
  }, [text, ms]);
  return [text, setText];
}

function Toast({ text, alert, onClose }: { text: string; alert: boolean; onClose(): void }) {
  return (
    <div className={alert ? 'toast' : 'toast is-success'} role={alert ? 'alert' : 'status'}>
      <span className="toast__text">{text}</span>
      <button type="button" className="toast__close" aria-label="关闭提示" onClick={onClose}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

export default function LibraryWorkspace() {
  const [summary, setSummary] = useState<LibrarySummary | null>(null);
  const [items, setItems] = useState<ItemListEntry[]>([]);
  const [nav, setNav] = useState<Navigation>(ALL_VIEW);
  const [recent, setRecent] = useState<string[]>([]);
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState<FacetFilters>({});
  const [sort, setSort] = useState<SortKey>('modified');
  const [ascending, setAscending] = useState(false);
  const [layoutMode, setLayoutMode] = useState<LayoutMode>(() => parseLayoutMode(readText(STORAGE_KEYS.layout)));
  const [inspectorOpen, setInspectorOpen] = useState(() =>
    parseInspectorVisible(readText(STORAGE_KEYS.inspectorVisible)),
  );
  const [columnWidth, setColumnWidth] = useState(() => parseColumnWidth(readText(STORAGE_KEYS.columnWidth)));
  const [theme, setTheme] = useState<Theme>(() => readTheme());
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [reloadTick, setReloadTick] = useState(0);
  const [listLoading, setListLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [writing] = useState(false);
  const [successToast, setSuccessToast] = useToast(SUCCESS_TOAST_MS);
  const [errorToast, setErrorToast] = useToast(ERROR_TOAST_MS);
  const [editorRequest, setEditorRequest] = useState<EditorRequest | null>(null);
  const [mediaBase, setMediaBase] = useState(DEFAULT_MEDIA_BASE);

  // Generations: a reply is applied only while its counter holds its value.
  const openGen = useRef(0);
  const listGen = useRef(0);
  const detailGen = useRef(0);
  const openedRoot = useRef<string | null>(null);
  const indexReadyRoot = useRef<string | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const mounted = useRef(true);

  const root = summary?.root ?? null;
  const params = useMemo(() => listParamsOf(nav, query), [nav, query]);
  const paramsKey = JSON.stringify(params);
  const folderNames = useMemo(() => folderNameMap(summary?.folders), [summary?.folders]);
  const baseList = useMemo(
    () => (nav.view === 'recent' ? items.filter((i) => recent.includes(i.id)) : items),
    [items, nav.view, recent],
  );
  const visible = useMemo(
    () => sortItems(applyFacetFilters(baseList, filters), { key: sort, ascending, recentView: nav.view === 'recent', recent }),
    [baseList, filters, sort, ascending, nav.view, recent],
  );
  const selectedItems = useMemo(() => selectedVisible(visible, selection.ids), [visible, selection.ids]);
  const scope = useMemo(() => viewScope(root, params, filters), [root, params, filters]);
  const title = workspaceTitle(nav, folderNames, summary?.smartFolders);

  // Settings are written back whenever they change.
  useEffect(() => {
    writeText(STORAGE_KEYS.theme, theme);
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);
  useEffect(() => void writeText(STORAGE_KEYS.layout, layoutMode), [layoutMode]);
  useEffect(() => void writeText(STORAGE_KEYS.inspectorVisible, String(inspectorOpen)), [inspectorOpen]);
  useEffect(() => void writeText(STORAGE_KEYS.columnWidth, String(columnWidth)), [columnWidth]);

  const clearSelection = useCallback(() => setSelection(emptySelection), []);

  // --- the item list ---------------------------------------------------------------

  const loadList = useCallback(
    (forRoot: string | null, forParams: ListParams) => {
      if (forRoot === null) return;
      const gen = ++listGen.current;
      setListLoading(true);
      listItems(forParams, forRoot).then(
        (answer) => {
          if (listGen.current !== gen) return;
          performance.mark('kavix:list-answer');
          setItems(answer);
          setListLoading(false);
        },
        (e) => {
          if (listGen.current !== gen) return;
          setErrorToast(errorText(e));
          setListLoading(false);
        },
      );
    },
    [setErrorToast],
  );

  // The reload rule: any change of root, parameters, typed text or tick
  // drops the answer in flight and schedules one load.
  useEffect(() => {
    listGen.current += 1;
    if (root === null) return;
    const t = setTimeout(() => loadList(root, params), reloadDelay(params));
    return () => clearTimeout(t);
    // The typed text restarts the wait even when the trimmed query is unchanged.
  }, [root, paramsKey, query, reloadTick, loadList]);

  const refreshSummary = useCallback(async (): Promise<void> => {
    const fresh = await librarySummary();
    setSummary((current) => (current !== null && current.root === fresh.root ? fresh : current));
  }, []);

  const refreshSummaryShowingErrors = useCallback(() => {
    refreshSummary().catch((e) => setErrorToast(errorText(e)));
  }, [refreshSummary, setErrorToast]);

  // --- opening ---------------------------------------------------------------------

  const install = useCallback((opened: LibrarySummary, askedPath: string) => {
    openedRoot.current = opened.root;
    setSummary(opened);
    setRecent(readRecentList(opened.root));
    setSort((s) => (s === 'viewed' ? 'modified' : s));
    setNav(ALL_VIEW);
    setQuery('');
    setFilters({});
    setSelection(emptySelection);
    setItems([]);
    writeText(STORAGE_KEYS.lastLibrary, askedPath);
    // Loads once through the reload rule, also when nothing else changed.
    setReloadTick((t) => t + 1);
  }, []);

  const openPath = useCallback(
    async (path: string): Promise<LibrarySummary | null> => {
      const gen = ++openGen.current;
      openedRoot.current = null;
      indexReadyRoot.current = null;
      setEditorRequest(null);
      listGen.current += 1;
      detailGen.current += 1;
      setBusy(true);
      setErrorToast(null);
      try {
        let opened = await openLibrary(path);
        if (openGen.current !== gen) return null;
        // For measuring the way from the answer to a painted grid.
        performance.mark('kavix:open-answer');
        // The background check finished before the reply arrived.
        if (opened.indexPending && indexReadyRoot.current === opened.root) {
          const fresh = await librarySummary().catch(() => null);
          if (openGen.current !== gen) return null;
          if (fresh !== null && fresh.root === opened.root) opened = fresh;
        }
        install(opened, path);
        return opened;
      } catch (e) {
        if (openGen.current === gen) {
          setSummary(null);
          setItems([]);
          setListLoading(false);
          setErrorToast(errorText(e));
          removeKey(STORAGE_KEYS.lastLibrary);
        }
        return null;
      } finally {
        if (openGen.current === gen) setBusy(false);
      }
    },
    [install, setErrorToast],
  );

  const openFromPicker = useCallback(async () => {
    let path: string | null;
    try {
      path = await pickLibraryFolder();
    } catch (e) {
      setErrorToast(errorText(e));
      return;
    }
    if (path !== null) await openPath(path);
  }, [openPath, setErrorToast]);

  // --- start-up and native events -----------------------------------------------------

  useEffect(() => {
    mounted.current = true;
    protocolBase().then(
      (base) => mounted.current && setMediaBase(base),
      () => undefined,
    );

    const unlisteners: Unlisten[] = [];
    const follow = <T,>(event: string, fn: (payload: T) => void) => {
      listen<T>(event, fn).then(
        (off) => (mounted.current ? unlisteners.push(off) : off()),
        () => undefined,
      );
    };
    const afterCapture = (toast: string | null) => {
      setReloadTick((t) => t + 1);
      refreshSummaryShowingErrors();
      if (toast !== null) setSuccessToast(toast);
    };
    follow<Parameters<typeof captureAddedToast>[0]>(NATIVE_EVENTS.captureAdded, (p) => afterCapture(captureAddedToast(p)));
    follow<Parameters<typeof batchAddedToast>[0]>(NATIVE_EVENTS.batchAdded, (p) => afterCapture(batchAddedToast(p)));
    follow<Parameters<typeof folderCreatedToast>[0]>(NATIVE_EVENTS.captureFolderCreated, (p) =>
      afterCapture(folderCreatedToast(p)),
    );
    follow<{ root?: unknown; changed?: unknown }>(NATIVE_EVENTS.indexReady, (p) => {
      if (typeof p?.root === 'string') indexReadyRoot.current = p.root;
      const effect = indexReadyEffect(p, openedRoot.current);
      if (effect.reload) setReloadTick((t) => t + 1);
      if (effect.refresh) refreshSummaryShowingErrors();
    });

    initialLibrary()
      .catch(() => null)
      .then((start) => {
        if (!mounted.current) return;
        const path = typeof start === 'string' && start !== '' ? start : readText(STORAGE_KEYS.lastLibrary);
        if (path) void openPath(path);
      });

    return () => {
      mounted.current = false;
      for (const off of unlisteners) off();
    };
    // Runs once for the life of the workspace.
  }, []);

  // --- navigation ------------------------------------------------------------------------

  const navRef = useRef(nav);
  navRef.current = nav;
  const sortRef = useRef(sort);
  sortRef.current = sort;

  const navigate = useCallback(
    (view: LibraryView = 'all', folderId: string | null = null, smartFolderId: string | null = null, tag: string | null = null) => {
      const next: Navigation = { view, folderId, smartFolderId, tag };
      if (sameNavigation(navRef.current, next)) return;
      navRef.current = next;
      listGen.current += 1;
      setNav(next);
      setFilters({});
      setItems([]);
      setListLoading(true);
      setSelection(emptySelection);
      const after = sortAfterNavigation({ key: sortRef.current, ascending: false }, view);
      if (after.key !== sortRef.current || view === 'recent') {
        sortRef.current = after.key;
        setSort(after.key);
        setAscending(after.ascending);
      }
    },
    [],
  );

  // --- folder and smart-folder flows ---------------------------------------------------------

  const finishCreation = useCallback(
    async (gen: number, usedRoot: string, created: { id: string; name: string }, kind: 'folder' | 'smart') => {
      if (openGen.current !== gen) return;
      let fresh: LibrarySummary;
      try {
        fresh = await librarySummary();
      } catch (e) {
        if (openGen.current === gen) setErrorToast(`文件夹已创建。刷新侧栏失败：${errorText(e)}`);
        return;
      }
      if (fresh.root !== usedRoot || openGen.current !== gen) return;
      setSummary(fresh);
      setQuery('');
      if (kind === 'folder') navigate('all', created.id);
      else navigate('all', null, created.id);
      setSuccessToast(`已创建${kind === 'folder' ? '文件夹' : '规则文件夹'} ${created.name}`);
    },
    [navigate, setErrorToast, setSuccessToast],
  );

  const onCreateFolder = useCallback(
    async (name: string) => {
      if (root === null || busy) throw new Error('请先打开素材库');
      const gen = openGen.current;
      const created = await createFolder(name, root);
      await finishCreation(gen, root, created, 'folder');
    },
    [root, busy, finishCreation],
  );

  const onCreateSmartFolder = useCallback(
    async (name: string, matchMode: 'AND' | 'OR', rules: Rule[]) => {
      const requestRoot = editorRequest?.root;
      if (!requestRoot || requestRoot !== root || busy) throw new Error('素材库已切换，请重新打开创建窗口');
      const gen = openGen.current;
      const created = await createSmartFolder(name, matchMode, rules, requestRoot);
      await finishCreation(gen, requestRoot, created, 'smart');
    },
    [editorRequest, root, busy, finishCreation],
  );

  const changeSmartFolder = useCallback(
    async (folder: SmartFolder, change: SmartFolderChange) => {
      if (root === null || busy || writing || (change.kind === 'update' && editorRequest?.root !== root))
        throw new Error('素材库当前无法写入，请刷新后重试');
      const gen = openGen.current;
      const answer = await mutateSmartFolder(root, folder.id, folder.modificationTime, change);
      if (openGen.current !== gen) return;
      if (change.kind === 'delete' && nav.smartFolderId === folder.id) navigate('all');
      setReloadTick((t) => t + 1);
      setSuccessToast(`已${change.kind === 'update' ? '更新' : '删除'}规则文件夹 ${answer.name}`);
      try {
        await refreshSummary();
      } catch (e) {
        if (openGen.current === gen) setErrorToast(`规则文件夹已保存。刷新侧栏失败：${errorText(e)}`);
      }
    },
    [root, busy, writing, editorRequest, nav.smartFolderId, navigate, refreshSummary, setErrorToast, setSuccessToast],
  );

  const onDeleteSmartFolder = useCallback(
    async (id: string) => {
      const folder = findSmartFolder(summary?.smartFolders, id);
      if (!folder) throw new Error('找不到规则文件夹，请刷新后重试');
      await changeSmartFolder(folder, { kind: 'delete' });
    },
    [summary?.smartFolders, changeSmartFolder],
  );

  const onFolderChanged = useCallback(
    async (deletedId?: string | null) => {
      if (deletedId && deletedId === nav.folderId) navigate('all');
      setReloadTick((t) => t + 1);
      await refreshSummary();
    },
    [nav.folderId, navigate, refreshSummary],
  );

  // --- rendering ----------------------------------------------------------------------------

  const visibleIds = useMemo(() => visible.map((i) => i.id), [visible]);

  return (
    <div className="app library-workspace" data-theme={theme}>
      <div className={busy ? 'app-progress is-active' : 'app-progress'} />
      <Toolbar
        theme={theme}
        title={title}
        count={visible.length}
        query={query}
        onQueryChange={(text: string) => {
          setQuery(text);
          clearSelection();
        }}
        sort={sort}
        recentView={nav.view === 'recent'}
        onSortChange={setSort}
        ascending={ascending}
        onToggleDirection={() => setAscending((a) => !a)}
        layoutMode={layoutMode}
        onLayoutChange={setLayoutMode}
        inspectorOpen={inspectorOpen}
        onToggleInspector={() => setInspectorOpen((o) => !o)}
        columnWidth={columnWidth}
        onColumnWidthChange={setColumnWidth}
        onRefresh={() => loadList(root, params)}
        loading={listLoading}
        searchRef={searchRef}
      />
      <div className="workspace-body">
        <Sidebar
          summary={summary}
          view={nav.view}
          folderId={nav.folderId}
          smartFolderId={nav.smartFolderId}
          activeTag={nav.tag}
          theme={theme}
          busy={busy || writing}
          onSelectView={(view: LibraryView) => navigate(view)}
          onSelectFolder={(id: string) => navigate('all', id)}
          onSelectSmartFolder={(id: string) => navigate('all', null, id)}
          onSelectTag={(tag: string) => navigate('all', null, null, tag)}
          onCreateFolder={onCreateFolder}
          onFolderChanged={onFolderChanged}
          onOpenSmartFolderCreate={() => root !== null && setEditorRequest({ root })}
          onOpenSmartFolderEdit={(id: string) => {
            const folder = findSmartFolder(summary?.smartFolders, id);
            if (root !== null && folder) setEditorRequest({ root, folder });
          }}
          onDeleteSmartFolder={onDeleteSmartFolder}
          onOpenLibrary={openFromPicker}
          onToggleTheme={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}
        />
        <main className="workspace-main">
          {summary !== null && (
            <FilterBar
              items={baseList}
              filters={filters}
              folderNames={folderNames}
              libraryRoot={summary.root}
              query={query}
              onChange={(f: FacetFilters) => {
                setFilters(f);
                clearSelection();
              }}
              onApply={(f: FacetFilters, q: string) => {
                setFilters(f);
                setQuery(q);
                clearSelection();
              }}
            />
          )}
          <div className="content">
            {summary === null ? (
              <WelcomeScreen onOpen={openFromPicker} busy={busy} />
            ) : (
              <ItemGrid
                key={summary.root}
                items={visible}
                columnWidth={columnWidth}
                thumbBase={mediaBase}
                libraryRoot={summary.root}
                loading={listLoading}
                selectedIds={selection.ids}
                layoutMode={layoutMode}
                scrollKey={scope}
                onSelect={(id: string, mods: { toggle: boolean; range: boolean }) =>
                  setSelection((s) => selectClick(s, visibleIds, id, mods))
                }
                onBoxSelect={(ids: string[], additive: boolean) => setSelection((s) => selectBox(s, ids, additive))}
                onClearSelection={clearSelection}
                onOpen={() => undefined}
                onOpenContext={() => undefined}
              />
            )}
          </div>
          <StatusBar summary={summary} count={visible.length} selectedCount={selectedItems.length} loading={listLoading} />
        </main>
      </div>
      {successToast !== null && <Toast text={successToast} alert={false} onClose={() => setSuccessToast(null)} />}
      {errorToast !== null && <Toast text={errorToast} alert onClose={() => setErrorToast(null)} />}
    </div>
  );
}
