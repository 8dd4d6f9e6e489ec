import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { mutateFolder, type FolderMutationResult } from '../../lib/commands';
import { formatCount } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import { confirmDialog, errorText } from '../../lib/native';
import { FolderGlyph } from './FolderGlyph';
import { deleteQuestion, dropPlacement, findNode, isDragDistance, leftoverMessage, subtreeIds, type DropPlacement } from './folderOps';
import { FolderToolsMenu, type FolderMutation } from './FolderToolsMenu';
import type { FolderNode } from './model';

export interface SmartActions {
  edit(id: string): void;
  remove(id: string): Promise<unknown>;
}

export interface FolderTreeProps {
  nodes: readonly FolderNode[];
  icon: 'folder' | 'sparkles';
  current: string | null;
  onSelect(id: string): void;
  // Operations: the folder tree has a root, the smart-folder tree actions.
  libraryRoot?: string;
  onFolderChanged?: (deletedId: string | null) => Promise<unknown>;
  smartActions?: SmartActions;
}

interface OpenMenu {
  node: FolderNode;
  x: number;
  y: number;
  trigger: HTMLElement | null;
}

interface Drag {
  pointerId: number;
  id: string;
  x: number;
  y: number;
  excluded: Set<string>;
  moved: boolean;
}

interface Drop {
  id: string;
  placement: DropPlacement;
}

// Every node starts expanded; the tree remembers only what was collapsed.
export function FolderTree({ nodes, icon, current, onSelect, libraryRoot, onFolderChanged, smartActions }: FolderTreeProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState('');
  const [drop, setDrop] = useState<Drop | null>(null);
  const drag = useRef<Drag | null>(null);
  const suppressClickUntil = useRef(-Infinity);
  const inFlight = useRef(false);
  const tree = useRef<HTMLDivElement>(null);
  const offers = libraryRoot !== undefined || smartActions !== undefined;
  const canDrag = libraryRoot !== undefined && smartActions === undefined;

  // A tree that loses its operations (the smart-folder tree while the
  // workspace is busy) loses an open menu with them.
  useEffect(() => {
    if (!offers) setMenu(null);
  }, [offers]);

  const toggle = (id: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const run = async (node: FolderNode, mutation: FolderMutation) => {
    if (!offers || inFlight.current) return;
    inFlight.current = true;
    setMenu(null);
    setWorking(true);
    setMessage('');
    try {
      if (mutation.kind === 'delete') {
        const yes = await confirmDialog(deleteQuestion(node.name), smartActions ? '删除规则文件夹' : '删除文件夹');
        if (!yes) return;
      }
      if (smartActions) {
        if (mutation.kind === 'delete') await smartActions.remove(node.id);
        return;
      }
      const result: FolderMutationResult = await mutateFolder(libraryRoot!, node.id, mutation);
      await onFolderChanged?.(result.deletedId ?? null);
      if (result.failedAssociations > 0) setMessage(leftoverMessage(result.failedAssociations));
      if (mutation.kind === 'move' && mutation.position === 'inside' && mutation.targetId) {
        const target = mutation.targetId;
        setCollapsed((prev) => {
          const next = new Set(prev);
          next.delete(target);
          return next;
        });
      }
    } catch (err) {
      setMessage(errorText(err));
    } finally {
      inFlight.current = false;
      setWorking(false);
    }
  };

  const openMenu = (node: FolderNode, x: number, y: number, trigger: HTMLElement | null) => {
    if (!offers || working) return;
    setMenu({ node, x, y, trigger });
  };
  const openAtEdge = (node: FolderNode, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    openMenu(node, r.left, r.bottom, el);
  };

  const dropTarget = (x: number, y: number): Drop | null => {
    const d = drag.current;
    if (!d) return null;
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-folder-move]');
    if (!el || !tree.current?.contains(el)) return null;
    const id = el.dataset.folderMove ?? '';
    if (d.excluded.has(id)) return null;
    const r = el.getBoundingClientRect();
    return { id, placement: dropPlacement(y, r.top, r.height) };
  };

  const onPointerDown = (node: FolderNode, e: PointerEvent<HTMLButtonElement>) => {
    if (!canDrag || e.button !== 0 || !e.isPrimary || working || drag.current) return;
    drag.current = { pointerId: e.pointerId, id: node.id, x: e.clientX, y: e.clientY, excluded: subtreeIds(node), moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    if (!d.moved && !isDragDistance(e.clientX - d.x, e.clientY - d.y)) return;
    d.moved = true;
    setDrop(dropTarget(e.clientX, e.clientY));
  };
  const endDrag = (e: PointerEvent, release: boolean) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    setDrop(null);
    if (!d.moved) return;
    suppressClickUntil.current = performance.now() + 120;
    if (!release) return;
    // Computed while the record still names the excluded ids.
    drag.current = d;
    const target = dropTarget(e.clientX, e.clientY);
    drag.current = null;
    const node = findNode(nodes, d.id);
    if (target && node) void run(node, { kind: 'move', targetId: target.id, position: target.placement });
  };

  const onClickRow = (node: FolderNode, e: MouseEvent) => {
    if (e.detail !== 0 && performance.now() < suppressClickUntil.current) return;
    onSelect(node.id);
  };
  const onKeyRow = (node: FolderNode, e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      if (!working) openAtEdge(node, e.currentTarget);
    }
  };

  const renderList = (list: readonly FolderNode[], nested: boolean) => (
    <ul className={nested ? 'sidebar-tree sidebar-tree--nested' : 'sidebar-tree'}>
      {list.map((node) => {
        const hasChildren = node.children.length > 0;
        const expanded = !collapsed.has(node.id);
        const active = node.id === current;
        const menuOpen = menu?.node.id === node.id;
        return (
          <li key={node.id}>
            <div className="sidebar-tree__row">
              {hasChildren ? (
                <button
                  type="button"
                  className="sidebar-tree__toggle"
                  aria-expanded={expanded}
                  aria-label={`${expanded ? '折叠' : '展开'} ${node.name}`}
                  onClick={() => toggle(node.id)}
                >
                  <Icon name="chevron" size={12} className="sidebar-chevron" />
                </button>
              ) : (
                <span className="sidebar-tree__spacer" aria-hidden="true" />
              )}
              <button
                type="button"
                className={active ? 'folder-row is-active' : 'folder-row'}
                aria-current={active ? 'page' : undefined}
                title={node.name}
                data-folder-move={canDrag ? node.id : undefined}
                data-folder-drop={drop?.id === node.id ? drop.placement : undefined}
                onClick={(e) => onClickRow(node, e)}
                onContextMenu={(e) => {
                  if (!offers) return;
                  e.preventDefault();
                  e.stopPropagation();
                  if (!working) openMenu(node, e.clientX, e.clientY, e.currentTarget);
                }}
                onKeyDown={(e) => onKeyRow(node, e)}
                onPointerDown={(e) => onPointerDown(node, e)}
                onPointerMove={onPointerMove}
                onPointerUp={(e) => endDrag(e, true)}
                onPointerCancel={(e) => endDrag(e, false)}
                onLostPointerCapture={(e) => endDrag(e, false)}
              >
                <FolderGlyph glyph={node.glyph} color={node.color} fallback={icon} />
                <span className="folder-name">{node.name}</span>
                <span className="folder-count" title="本文件夹素材数量">
                  {formatCount(node.count)}
                </span>
                {node.nestedCount > 0 && (
                  <span className="folder-count sidebar-tree__nested-count" title="各子文件夹素材合计">
                    +{formatCount(node.nestedCount)}
                  </span>
                )}
              </button>
              {offers && (
                <button
                  type="button"
                  className={menuOpen ? 'folder-tools-trigger is-open' : 'folder-tools-trigger'}
                  aria-label={`${node.name}的文件夹操作`}
                  title="文件夹操作"
                  aria-expanded={menuOpen}
                  disabled={working}
                  onClick={(e) => openAtEdge(node, e.currentTarget)}
                >
                  ⋯
                </button>
              )}
            </div>
            {hasChildren && expanded && renderList(node.children, true)}
          </li>
        );
      })}
    </ul>
  );

  return (
    <div ref={tree} className="sidebar-tree-host" aria-busy={working}>
      {renderList(nodes, false)}
      {message !== '' && (
        <p className="sidebar-folder-create__error" role="alert">
          {message}
        </p>
      )}
      {menu && offers && (
        <FolderToolsMenu
          trigger={menu.trigger}
          x={menu.x}
          y={menu.y}
          name={menu.node.name}
          color={menu.node.color}
          glyph={menu.node.glyph}
          onClose={() => setMenu(null)}
          onAction={(m) => void run(menu.node, m)}
          onEditSmart={smartActions ? () => smartActions.edit(menu.node.id) : undefined}
        />
      )}
    </div>
  );
}
