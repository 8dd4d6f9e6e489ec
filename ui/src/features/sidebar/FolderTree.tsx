import { useState } from 'react';
import { formatCount } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import { FolderGlyph } from './FolderGlyph';
import type { FolderNode } from './model';

export interface FolderTreeProps {
  nodes: readonly FolderNode[];
  icon: 'folder' | 'sparkles';
  current: string | null;
  onSelect(id: string): void;
}

// Every node starts expanded; the tree remembers only what was collapsed.
export function FolderTree({ nodes, icon, current, onSelect }: FolderTreeProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = (id: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const renderList = (list: readonly FolderNode[], nested: boolean) => (
    <ul className={nested ? 'sidebar-tree sidebar-tree--nested' : 'sidebar-tree'}>
      {list.map((node) => {
        const hasChildren = node.children.length > 0;
        const expanded = !collapsed.has(node.id);
        const active = node.id === current;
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
                onClick={() => onSelect(node.id)}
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
            </div>
            {hasChildren && expanded && renderList(node.children, true)}
          </li>
        );
      })}
    </ul>
  );

  return renderList(nodes, false);
}
