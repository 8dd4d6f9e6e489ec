import type { ReactNode } from 'react';
import { Icon } from '../../lib/icons';

export interface FolderSectionProps {
  kind: 'smart' | 'normal';
  expanded: boolean;
  onToggle(): void;
  onCreate?: () => void;
  // Why creation is not offered at all (rather than only unavailable now).
  reason?: string;
  children?: ReactNode;
}

export function FolderSection({ kind, expanded, onToggle, onCreate, reason, children }: FolderSectionProps) {
  const name = kind === 'smart' ? '规则文件夹' : '文件夹';
  return (
    <section className="sidebar-section" aria-label={name}>
      <div className="sidebar-folder-section__head">
        <button
          type="button"
          className="sidebar-folder-section__toggle"
          data-folder-section={kind}
          aria-expanded={expanded}
          onClick={onToggle}
        >
          <Icon name="chevron" size={12} className="sidebar-chevron" />
          <span>{name}</span>
        </button>
        <button
          type="button"
          className="sidebar-folder-section__add"
          aria-label={`新建${name}`}
          title={reason ?? `新建${name}`}
          disabled={!onCreate}
          onClick={onCreate}
        >
          <Icon name="plus" size={15} />
        </button>
      </div>
      {expanded && children}
    </section>
  );
}
