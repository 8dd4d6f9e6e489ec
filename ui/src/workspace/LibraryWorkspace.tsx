// The main window's app: the one owner of the open library on the page. Each
// concern is a hook of its own; this component wires them to the panels.
import { useMemo, useRef, useState } from 'react';
import { ItemActionOverlays } from '../features/item-actions/ItemActionOverlays';
import { Inspector } from '../features/inspector/Inspector';
import { CapturePanel } from '../features/capture/CapturePanel';
import { ItemGrid } from '../features/grid/ItemGrid';
import { selectAll, selectedVisible } from '../features/grid/selection';
import { Sidebar } from '../features/sidebar/Sidebar';
import { applyFacetFilters, type FacetFilters } from '../features/toolbar/facets';
import { FilterBar } from '../features/toolbar/FilterBar';
import { ItemViewer } from '../features/viewer/ItemViewer';
import { sortItems } from '../features/toolbar/sort';
import { hasActiveFacet } from '../features/toolbar/facets';
import { usePackFlows } from '../features/packs/usePackFlows';
import { PluginManager } from '../features/plugins/PluginManager';
import { usePluginLoader } from '../features/plugins/usePluginLoader';
import { Toolbar } from '../features/toolbar/Toolbar';
import { PreferencesModal } from '../features/viewer-preferences/PreferencesModal';
import { viewerPanels } from '../apps/viewerPanels';
import { folderNameMap } from '../lib/helpers';
import { useStableCallback } from '../lib/hooks/useLatest';
import { restartNotice } from '../lib/native';
import type { LibraryView } from '../lib/types';
import { anyModalShown, busyState, listParamsOf, recentItems, viewScope, workspaceTitle } from './model';
import { StatusBar } from './StatusBar';
import { ToastStack } from './Toasts';
import { useItemList, useReloadRule } from './useItemList';
import { useItemOperations } from './useItemOperations';
import { useKeyMap } from './useKeyMap';
import { useLayoutSettings } from './useLayoutSettings';
import { useLibrarySession } from './useLibrarySession';
import { useListView } from './useListView';
import { useSelection } from './useSelection';
import { useFolderEdits } from './useFolderEdits';
import { useToasts } from './useToasts';
import { WelcomeScreen } from './WelcomeScreen';

export default function LibraryWorkspace() {
  const toasts = useToasts(restartNotice());
  const [captureOpen, setCaptureOpen] = useState(false);
  const closeCapture = useStableCallback(() => setCaptureOpen(false));
  const settings = useLayoutSettings();
  const view = useListView();
  const selection = useSelection();
  const list = useItemList(toasts.showError);
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  // Every open closes the viewer when it starts and again when it installs or
  // fails (an item opened meanwhile belongs to the library being left); both
  // raise the detail generation, so a late item answer is dropped.
  const session = useLibrarySession({
    opening: () => {
      list.drop();
      ops.closeViewer();
    },
    installed: () => {
      ops.closeViewer();
      view.resetForOpen();
      selection.clear();
      list.reset(true);
      // Loads through the reload rule, also when root, view and query are unchanged.
      list.reload();
    },
    failed: () => {
      ops.closeViewer();
      list.close();
    },
    reload: list.reload,
    showError: toasts.showError,
    showSuccess: toasts.showSuccess,
  });

  const { summary, root, recent } = session;
  const { nav, query, filters, sort } = view;
  const params = useMemo(() => listParamsOf(nav, query), [nav, query]);
  useReloadRule(root, params, query, list);

  // Derived lists: the base list (FilterBar counts over it), the visible list and the selected items.
  const folderNames = useMemo(() => folderNameMap(summary?.folders), [summary?.folders]);
  const recentView = nav.view === 'recent';
  const baseList = useMemo(
    () => (recentView ? recentItems(list.items, recent) : list.items),
    [list.items, recentView, recent],
  );
  const visible = useMemo(
    () => sortItems(applyFacetFilters(baseList, filters), { key: sort.key, ascending: sort.ascending, recentView, recent }),
    [baseList, filters, sort, recentView, recent],
  );
  const visibleIds = useMemo(() => visible.map((i) => i.id), [visible]);
  const selectedItems = useMemo(() => selectedVisible(visible, selection.selection.ids), [visible, selection.selection.ids]);
  const scope = useMemo(() => viewScope(root, params, filters), [root, params, filters]);
  const title = workspaceTitle(nav, folderNames, summary?.smartFolders);
  const searchRef = useRef<HTMLInputElement>(null);
  const packs = usePackFlows({
    summary, params, facetActive: hasActiveFacet(filters), visibleIds, openPath: session.openPath,
    showError: toasts.showError, showSuccess: toasts.showSuccess,
  });
  const plugins = usePluginLoader();
  const ops = useItemOperations({
    root,
    // Item writes are refused while an open or a pack runs.
    busy: busyState({ opening: session.busy, packRunning: packs.busy, writing: false }).busy,
    items: list.items,
    visible,
    selection: selection.selection,
    updateSelection: selection.update,
    scope,
    generation: session.generation,
    refreshSummary: session.refreshSummary,
    setRecent: session.setRecent,
    reload: list.reload,
    showSuccess: toasts.showSuccess,
    showError: toasts.showError,
  });
  // The one busy state every panel reads.
  const activity = busyState({ opening: session.busy, packRunning: packs.busy, writing: ops.writing });
  const folderEdits = useFolderEdits({
    summary,
    busy: activity.busy,
    writing: activity.writing,
    folderId: nav.folderId,
    smartFolderId: nav.smartFolderId,
    generation: session.generation,
    refreshSummary: session.refreshSummary,
    reloadList: list.reload,
    clearQuery: () => view.setQuery(''),
    goAll: () => navigate('all'),
    goFolder: (id: string) => navigate('all', id),
    goSmartFolder: (id: string) => navigate('all', null, id),
    showSuccess: toasts.showSuccess,
    showError: toasts.showError,
  });
  const modalShown = anyModalShown({
    viewer: ops.detail !== null,
    itemMenu: ops.menu !== null,
    itemDialog: ops.dialog !== null,
    pluginManager: plugins.managerOpen,
    capturePanel: captureOpen,
    preferences: preferencesOpen,
    smartFolderEditor: folderEdits.editorElement !== null,
  });

  const navigate = useStableCallback((...to: Parameters<typeof view.navigate>) => {
    if (!view.navigate(...to)) return;
    list.reset(root !== null);
    selection.clear();
  });
  const selectedIds = () => selectedItems.map((i) => i.id);
  useKeyMap({
    libraryOpen: root !== null,
    modalShown,
    busy: activity.busy,
    visibleCount: visible.length,
    selected: selectedItems,
    nav,
    ops,
    searchRef,
    setLayout: settings.setLayoutMode,
    navigate: (v: LibraryView) => navigate(v),
    selectAll: () => selection.update((s) => selectAll(s, visibleIds)),
    clearSelection: selection.clear,
    toggleInspector: settings.toggleInspector,
  });
  const changeQuery = (text: string) => {
    view.setQuery(text);
    selection.clear();
  };
  const changeFilters = (f: FacetFilters, q?: string) => {
    view.setFilters(f);
    if (q !== undefined) view.setQuery(q);
    selection.clear();
  };

  return (
    <div className="app library-workspace" data-theme={settings.theme}>
      <div className={activity.busy ? 'app-progress is-active' : 'app-progress'} />
      <Toolbar
        theme={settings.theme}
        title={title}
        count={visible.length}
        query={query}
        onQueryChange={changeQuery}
        sort={sort.key}
        recentView={recentView}
        onSortChange={view.setSortKey}
        ascending={sort.ascending}
        onToggleDirection={view.toggleDirection}
        layoutMode={settings.layoutMode}
        onLayoutChange={settings.setLayoutMode}
        inspectorOpen={settings.inspectorOpen}
        onToggleInspector={settings.toggleInspector}
        searchRef={searchRef}
        columnWidth={settings.columnWidth}
        onColumnWidthChange={settings.setColumnWidth}
        onRefresh={() => list.load(root, params)}
        loading={list.loading}
      />
      <div className="workspace-body">
        <Sidebar
          summary={summary}
          view={nav.view}
          folderId={nav.folderId}
          smartFolderId={nav.smartFolderId}
          activeTag={nav.tag}
          theme={settings.theme}
          busy={activity.occupied}
          onExportCurrent={packs.onExportCurrent}
          onExportAll={packs.onExportAll}
          onImportPack={packs.onImportPack}
          onManagePlugins={plugins.openManager}
          onSelectView={(v: LibraryView) => navigate(v)}
          onSelectFolder={(id: string) => navigate('all', id)}
          onSelectSmartFolder={(id: string) => navigate('all', null, id)}
          onSelectTag={(tag: string) => navigate('all', null, null, tag)}
          onOpenLibrary={session.openFromPicker}
          onToggleTheme={settings.toggleTheme}
          onCreateFolder={folderEdits.onCreateFolder}
          onFolderChanged={folderEdits.onFolderChanged}
          smartActions={folderEdits.smartActions}
          onOpenSmartFolderCreate={folderEdits.onOpenSmartFolderCreate}
          onOpenPreferences={() => setPreferencesOpen(true)}
          onCapture={() => setCaptureOpen(true)}
        />
        <main className="workspace-main">
          {summary !== null && (
            <FilterBar
              items={baseList}
              filters={filters}
              folderNames={folderNames}
              libraryRoot={summary.root}
              query={query}
              onChange={(f: FacetFilters) => changeFilters(f)}
              onApply={(f: FacetFilters, q: string) => changeFilters(f, q)}
            />
          )}
          <div className="content">
            {summary === null ? (
              <WelcomeScreen onOpen={session.openFromPicker} busy={activity.busy} theme={settings.theme} />
            ) : (
              <ItemGrid
                key={summary.root}
                items={visible}
                columnWidth={settings.columnWidth}
                thumbBase={session.mediaBase}
                libraryRoot={summary.root}
                loading={list.loading}
                selectedIds={selection.selection.ids}
                layoutMode={settings.layoutMode}
                scrollKey={scope}
                onSelect={(id: string, mods: { toggle: boolean; range: boolean }) => selection.click(visibleIds, id, mods)}
                onBoxSelect={selection.box}
                onClearSelection={selection.clear}
                onOpen={ops.openItem}
                onOpenContext={ops.openMenu}
              />
            )}
          </div>
          <StatusBar summary={summary} count={visible.length} selectedCount={selectedItems.length} loading={list.loading} />
        </main>
        {summary !== null && settings.inspectorOpen && (
          <Inspector
            key={summary.root}
            items={selectedItems}
            folderNames={folderNames}
            writing={activity.occupied}
            onPatch={(patch) => ops.patch(selectedIds(), patch)}
            onClose={settings.toggleInspector}
          />
        )}
      </div>
      {/* Overlays, in this order, each from its own folder under features/:
          viewer, plug-in manager, capture panel, preferences, smart-folder
          editor, item menu, item dialog. */}
      {ops.detail !== null && summary !== null && (
        <ItemViewer
          item={ops.detail}
          items={visible}
          folderNames={folderNames}
          thumbBase={session.mediaBase}
          libraryRoot={summary.root}
          loading={ops.detailLoading}
          writing={activity.occupied}
          onClose={ops.closeViewer}
          onNavigate={ops.openItem}
          onPatch={(id, patch) => ops.patch([id], patch, id)}
          onOpenPreferences={() => setPreferencesOpen(true)}
          panels={viewerPanels}
        />
      )}
      {plugins.managerOpen && <PluginManager onClose={plugins.closeManager} reload={plugins.loadAll} />}
      {captureOpen && <CapturePanel onClose={closeCapture} />}
      <PreferencesModal open={preferencesOpen} onClose={() => setPreferencesOpen(false)} />
      {folderEdits.editorElement}
      <ItemActionOverlays
        menu={ops.menu}
        dialog={ops.dialog}
        context={{ trashView: nav.view === 'trash', folderId: nav.folderId, busy: activity.occupied, hasFolders: folderNames.size > 0, tagClipboard: ops.tagClipboard }}
        folderNames={folderNames}
        runners={{
          open: ops.openItem,
          openAction: (item, action) => void ops.openAction(item, action),
          dialog: ops.requestDialog,
          patch: (ids, patch) => void ops.patch(ids, patch),
          copyTags: ops.copyTags,
        }}
        onCloseMenu={ops.closeMenu}
        onCloseDialog={ops.closeDialog}
        onSubmitDialog={ops.submitDialog}
      />
      <ToastStack toasts={toasts} />
    </div>
  );
}
