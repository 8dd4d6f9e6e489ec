import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { formatBytes, formatCount } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import { readText, STORAGE_KEYS, writeText, type Theme } from '../../lib/settings';
import type { LibrarySummary, LibraryView } from '../../lib/types';
import { FolderSection } from './FolderSection';
import { FolderTree, type SmartActions } from './FolderTree';
import { LibraryToolsMenu } from './LibraryToolsMenu';
import {
  buildFolderNodes,
  buildSmartFolderNodes,
  clampSidebarWidth,
  libraryFolderName,
  libraryTools,
  maxSidebarWidth,
  placeToolsMenu,
  quickAccessRows,
  SIDEBAR_MIN,
  sidebarViews,
  storedSidebarWidth,
  widthForKey,
  type ToolHandlers,
} from './model';
import { NewFolderForm } from './NewFolderForm';
import { TagList } from './TagList';
import './sidebar.css';

export interface SidebarProps extends ToolHandlers {
  summary: LibrarySummary | null;
  view: LibraryView;
  folderId: string | null;
  smartFolderId: string | null;
  activeTag: string | null;
  busy: boolean;
  theme: Theme;
  onSelectView(view: LibraryView): void;
  onSelectFolder(id: string): void;
  onSelectSmartFolder(id: string): void;
  onSelectTag(tag: string): void;
  onOpenLibrary(): void;
  onToggleTheme(): void;
  // A control whose handler is absent is work not offered yet: it is shown
  // disabled with the reason.
  onCreateFolder?: (name: string) => Promise<unknown>;
  onOpenSmartFolderCreate?: () => void;
  // The workspace's step after a folder edit: reload the summary and the list.
  onFolderChanged?: (deletedId: string | null) => Promise<unknown>;
  smartActions?: SmartActions;
}

const innerWidth = () => (typeof window === 'undefined' ? 1280 : window.innerWidth);

function useSidebarWidth() {
  const [state, setState] = useState(() => storedSidebarWidth(readText(STORAGE_KEYS.sidebarWidth)));
  const [max, setMax] = useState(() => maxSidebarWidth(innerWidth()));
  useEffect(() => {
    const onResize = () => setMax(maxSidebarWidth(innerWidth()));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return { state, setState, max, effective: clampSidebarWidth(state, max) };
}

const storeWidth = (w: number) => writeText(STORAGE_KEYS.sidebarWidth, String(w));

export function Sidebar(props: SidebarProps) {
  const { summary, view, folderId, smartFolderId, activeTag, busy, theme } = props;
  const root = summary?.root ?? null;
  const width = useSidebarWidth();

  const folders = useMemo(() => buildFolderNodes(summary?.folders, summary?.folderCounts), [summary]);
  const smartFolders = useMemo(() => buildSmartFolderNodes(summary?.smartFolders), [summary]);
  const quick = useMemo(() => quickAccessRows(summary, folders, smartFolders), [summary, folders, smartFolders]);

  const [smartExpanded, setSmartExpanded] = useState(true);
  const [foldersExpanded, setFoldersExpanded] = useState(true);
  const [newFolderRoot, setNewFolderRoot] = useState<string | null>(null);

  // --- resize handle ---------------------------------------------------------------

  const resize = useRef<{ id: number; x: number; effective: number; state: number } | null>(null);

  const onHandleDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || resize.current) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    resize.current = { id: e.pointerId, x: e.clientX, effective: width.effective, state: width.state };
  };
  const dragged = (e: PointerEvent<HTMLDivElement>) => {
    const r = resize.current;
    return r && r.id === e.pointerId ? clampSidebarWidth(r.effective + (e.clientX - r.x), width.max) : null;
  };
  const onHandleMove = (e: PointerEvent<HTMLDivElement>) => {
    const w = dragged(e);
    if (w !== null) width.setState(w);
  };
  const onHandleUp = (e: PointerEvent<HTMLDivElement>) => {
    const w = dragged(e);
    if (w === null) return;
    resize.current = null;
    width.setState(w);
    storeWidth(w);
  };
  const onHandleLost = () => {
    const r = resize.current;
    if (!r) return;
    resize.current = null;
    width.setState(r.state);
  };

  // --- library tools menu ----------------------------------------------------------

  const trigger = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const openMenuAt = (x: number, y: number) => setMenu(placeToolsMenu(x, y, window.innerWidth, window.innerHeight));

  const onContextMenu = (e: MouseEvent<HTMLElement>) => {
    if (e.defaultPrevented) return;
    const t = e.target as HTMLElement;
    if (t.closest('input, textarea, [contenteditable]:not([contenteditable="false"])')) return;
    e.preventDefault();
    openMenuAt(e.clientX, e.clientY);
  };

  const noLibrary = summary === null;
  const tools = libraryTools(props, !noLibrary, busy);

  const canEdit = !noLibrary && !busy;
  const onCreateSmart =
    canEdit && props.onOpenSmartFolderCreate
      ? () => {
          setSmartExpanded(true);
          props.onOpenSmartFolderCreate?.();
        }
      : undefined;
  const onCreateFolder =
    canEdit && props.onCreateFolder
      ? () => {
          setFoldersExpanded(true);
          setNewFolderRoot(root);
        }
      : undefined;

  const nothingSelected = folderId === null && smartFolderId === null && activeTag === null;

  return (
    <aside className="sidebar" style={{ flexBasis: width.effective, width: width.effective }} onContextMenu={onContextMenu}>
      <div
        className="sidebar__resize"
        role="separator"
        aria-orientation="vertical"
        aria-label="侧栏宽度"
        aria-valuemin={SIDEBAR_MIN}
        aria-valuemax={width.max}
        aria-valuenow={width.effective}
        tabIndex={0}
        onPointerDown={onHandleDown}
        onPointerMove={onHandleMove}
        onPointerUp={onHandleUp}
        onLostPointerCapture={onHandleLost}
        onKeyDown={(e) => {
          const w = widthForKey(e.key, width.effective, width.max);
          if (w === null) return;
          e.preventDefault();
          e.stopPropagation();
          width.setState(w);
          storeWidth(w);
        }}
      />

      <div className="library-card">
        <div className="library-card__top">
          <span className="library-card__label">素材库</span>
          {summary && (
            <button type="button" className="text-btn" onClick={props.onOpenLibrary}>
              切换
            </button>
          )}
          <button
            ref={trigger}
            type="button"
            className="sidebar-tools-trigger"
            aria-label="库工具"
            title="库工具"
            aria-haspopup="menu"
            aria-expanded={menu !== null}
            onClick={() => {
              if (menu) return closeMenu();
              const r = trigger.current!.getBoundingClientRect();
              openMenuAt(r.left, r.bottom + 4);
            }}
          >
            ···
          </button>
        </div>
        {summary ? (
          <>
            <div className="library-card__name" title={summary.root}>
              {libraryFolderName(summary.root)}
            </div>
            <div className="library-card__meta">
              {formatCount(summary.itemCount)} 项 · {formatBytes(summary.totalSize)}
            </div>
          </>
        ) : (
          <button type="button" className="sidebar-open" onClick={props.onOpenLibrary}>
            <Icon name="folder" size={16} />
            <span>打开素材库</span>
          </button>
        )}
      </div>

      <div className="sidebar-library-nav">
        <nav className="nav" aria-label="素材库导航">
          {sidebarViews.map((v) => {
            const active = v.key === view && nothingSelected;
            const raw = summary && v.countKey ? summary[v.countKey] : undefined;
            return (
              <button
                key={v.key}
                type="button"
                className={active ? 'nav-row is-active' : 'nav-row'}
                aria-current={active ? 'page' : undefined}
                onClick={() => props.onSelectView(v.key)}
              >
                <Icon name={v.icon} size={15} />
                <span className="nav-label">{v.label}</span>
                {typeof raw === 'number' && <span className="nav-count">{formatCount(raw)}</span>}
              </button>
            );
          })}
        </nav>

        {quick.length > 0 && (
          <section className="sidebar-section" aria-label="快速访问">
            <div className="sidebar-section__head">快速访问</div>
            {quick.map(({ kind, node }) => {
              const active = kind === 'folder' ? node.id === folderId : node.id === smartFolderId;
              return (
                <button
                  key={`${kind}:${node.id}`}
                  type="button"
                  className={active ? 'folder-row is-active' : 'folder-row'}
                  aria-current={active ? 'page' : undefined}
                  title={node.name}
                  onClick={() => (kind === 'folder' ? props.onSelectFolder(node.id) : props.onSelectSmartFolder(node.id))}
                >
                  <Icon name={kind === 'folder' ? 'folder' : 'sparkles'} size={14} />
                  <span className="folder-name">{node.name}</span>
                  <span className="folder-count">{formatCount(node.count)}</span>
                </button>
              );
            })}
          </section>
        )}

        <FolderSection
          kind="smart"
          expanded={smartExpanded}
          onToggle={() => setSmartExpanded((x) => !x)}
          onCreate={onCreateSmart}
        >
          {smartFolders.length > 0 && (
            <FolderTree
              key={root ?? ''}
              nodes={smartFolders}
              icon="sparkles"
              current={smartFolderId}
              onSelect={props.onSelectSmartFolder}
              smartActions={canEdit ? props.smartActions : undefined}
            />
          )}
        </FolderSection>

        <FolderSection
          kind="normal"
          expanded={foldersExpanded}
          onToggle={() => setFoldersExpanded((x) => !x)}
          onCreate={onCreateFolder}
        >
          {newFolderRoot !== null && newFolderRoot === root && props.onCreateFolder && (
            <NewFolderForm
              onCreate={props.onCreateFolder}
              onClose={() => setNewFolderRoot((r) => (r === newFolderRoot ? null : r))}
            />
          )}
          {folders.length > 0 ? (
            <FolderTree
              key={root ?? ''}
              nodes={folders}
              icon="folder"
              current={folderId}
              onSelect={props.onSelectFolder}
              libraryRoot={root !== null && props.onFolderChanged ? root : undefined}
              onFolderChanged={props.onFolderChanged}
            />
          ) : (
            <p className="folder-empty">{summary ? '库中还没有文件夹' : '打开库后显示文件夹'}</p>
          )}
        </FolderSection>

        {summary && <TagList key={summary.root} summary={summary} activeTag={activeTag} onSelectTag={props.onSelectTag} />}
      </div>

      {menu &&
        // The sidebar's blurred glass would become the menu's containing block; place it beside the panels instead.
        createPortal(
          <LibraryToolsMenu left={menu.left} top={menu.top} entries={tools} trigger={trigger} onClose={closeMenu} />,
          trigger.current?.closest('.app') ?? document.body,
        )}

      <div className="sidebar-footer">
        <button type="button" className="theme-toggle" onClick={props.onToggleTheme}>
          <Icon name={theme === 'dark' ? 'sun' : 'moon'} size={15} />
          <span>{theme === 'dark' ? '切换到浅色' : '切换到深色'}</span>
        </button>
      </div>
    </aside>
  );
}
