import { formatBytes, formatCount } from '../lib/helpers';
import type { LibrarySummary } from '../lib/types';

export interface StatusBarProps {
  summary: LibrarySummary | null;
  count: number;
  selectedCount: number;
  loading: boolean;
}

export function statusText(summary: LibrarySummary | null, loading: boolean): string | null {
  if (loading) return '正在更新…';
  if (!summary) return null;
  return summary.indexPending ? '后台核对素材变更…' : '本地库就绪';
}

export function libraryLine(summary: LibrarySummary | null): string {
  if (!summary) return '尚未打开素材库';
  const folders = Array.isArray(summary.folders) ? summary.folders.length : 0;
  return `${folders} 个文件夹 · ${formatCount(summary.itemCount)} 项 · ${formatBytes(summary.totalSize)}`;
}

export function StatusBar({ summary, count, selectedCount, loading }: StatusBarProps) {
  const state = statusText(summary, loading);
  return (
    <footer className="status-bar">
      <span className="status-bar__left">{libraryLine(summary)}</span>
      <span className="status-bar__right">
        <span>{formatCount(count)} 项可见</span>
        {selectedCount > 0 && <span>{formatCount(selectedCount)} 项已选</span>}
        {state !== null && (
          <span className="status-bar__state" data-state={loading ? 'loading' : summary?.indexPending ? 'pending' : 'ready'}>
            <span className="status-dot" aria-hidden="true" />
            {state}
          </span>
        )}
      </span>
    </footer>
  );
}
