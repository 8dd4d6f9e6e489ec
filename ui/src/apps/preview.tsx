// The preview window app: one item of the open library in its own window,
// with paging through the library's list and edits through the viewer.
import { useEffect, useState, useSyncExternalStore } from 'react';
import '../styles/shared.css';
import { getItem, librarySummary, listItems, protocolBase, updateItems } from '../lib/commands';
import { folderNameMap } from '../lib/helpers';
import { Icon } from '../lib/icons';
import { closeCurrentWindow, restartNotice, type PreviewBootstrap } from '../lib/native';
import { readTheme, STORAGE_KEYS } from '../lib/settings';
import { PreferencesModal } from '../features/viewer-preferences/PreferencesModal';
import { ItemViewer } from '../features/viewer/ItemViewer';
import { PreviewSession } from './previewSession';
import { viewerPanels } from './viewerPanels';
import { WindowState } from './WindowState';

function useTheme() {
  const [theme, setTheme] = useState(readTheme);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === STORAGE_KEYS.theme || e.key === null) setTheme(readTheme());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  return theme;
}

export function PreviewApp({ bootstrap }: { bootstrap: PreviewBootstrap }) {
  const theme = useTheme();
  const [session] = useState(
    () =>
      new PreviewSession(
        {
          protocolBase,
          librarySummary,
          listItems: (root) => listItems({}, root),
          getItem,
          updateItems,
        },
        bootstrap.library,
      ),
  );
  const state = useSyncExternalStore(
    (fn) => session.subscribe(fn),
    () => session.snapshot,
  );
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  // Shown until the user steps to another item, as in the local viewer.
  const [notice, setNotice] = useState(restartNotice);

  useEffect(() => {
    void session.start(bootstrap.id);
    return () => session.stop();
  }, [session, bootstrap.id]);

  const close = () => void closeCurrentWindow().catch((e) => console.error('[kavix] 无法关闭窗口', e));

  if (state.error !== null)
    return (
      <div className="app preview-window-state is-error" data-theme={theme} role="alert">
        <Icon name="image" size={28} />
        <p>{state.error}</p>
        <button type="button" className="primary-btn" onClick={close}>
          关闭窗口
        </button>
      </div>
    );
  if (!state.detail) return <WindowState text="正在打开预览…" />;

  return (
    <div className="app preview-app" data-theme={theme}>
      <ItemViewer
        item={state.detail}
        items={state.items}
        folderNames={folderNameMap(state.summary?.folders)}
        thumbBase={state.mediaBase}
        libraryRoot={session.libraryRoot}
        loading={state.loading}
        writing={state.writing}
        onClose={close}
        onNavigate={(id) => {
          setNotice(null);
          void session.navigate(id);
        }}
        onPatch={(_id, patch) => session.edit(patch)}
        onOpenPreferences={() => setPreferencesOpen(true)}
        notice={notice}
        panels={viewerPanels}
      />
      <PreferencesModal open={preferencesOpen} onClose={() => setPreferencesOpen(false)} />
    </div>
  );
}
