import type { RefObject } from 'react';
import { formatCount } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import type { LayoutMode, Theme } from '../../lib/settings';
import { BrandMark } from '../grid/BrandMark';
import { layoutModes } from '../grid/layout';
import { offeredSortKeys, type SortKey } from './sort';
import './toolbar.css';

export interface ToolbarProps {
  theme: Theme;
  title: string;
  count: number;
  query: string;
  onQueryChange(text: string): void;
  sort: SortKey;
  recentView: boolean;
  onSortChange(key: SortKey): void;
  ascending: boolean;
  onToggleDirection(): void;
  layoutMode: LayoutMode;
  onLayoutChange(mode: LayoutMode): void;
  inspectorOpen: boolean;
  // Absent until the inspector exists: the button is shown disabled.
  onToggleInspector?: () => void;
  columnWidth: number;
  onColumnWidthChange(width: number): void;
  onRefresh(): void;
  loading: boolean;
  // For the key that focuses the search field.
  searchRef?: RefObject<HTMLInputElement | null>;
}

export function Toolbar(props: ToolbarProps) {
  const { theme, title, count, query, sort, recentView, ascending, layoutMode, inspectorOpen, columnWidth, loading } = props;
  const directionLabel = ascending ? '当前升序，切换降序' : '当前降序，切换升序';
  return (
    <header className="toolbar">
      <div className="toolbar__brand">
        <BrandMark size={23} tone={theme === 'dark' ? 'paper' : 'ink'} />
        <span className="toolbar__word">KAVIX</span>
      </div>
      <div className="toolbar__heading">
        <h1 className="toolbar__title" title={title}>
          {title}
        </h1>
        <span className="toolbar__count">{formatCount(count)} 项</span>
      </div>
      <label className="search-box">
        <Icon name="search" size={15} className="search-box__icon" />
        <input
          ref={props.searchRef}
          className="search-box__input"
          type="search"
          aria-label="搜索素材"
          title="按名称、标签、注释或来源链接搜索"
          placeholder="搜索素材…"
          spellCheck={false}
          value={query}
          onChange={(e) => props.onQueryChange(e.target.value)}
        />
        <kbd className="search-box__hint">/</kbd>
      </label>
      <div className="toolbar__spacer" />
      <div className="toolbar__sort" role="group" aria-label="排序">
        <select
          className="select toolbar__sort-select"
          aria-label="排序方式"
          value={sort}
          onChange={(e) => props.onSortChange(e.target.value as SortKey)}
        >
          {offeredSortKeys(recentView).map((s) => (
            <option key={s.key} value={s.key}>
              {s.label}
            </option>
          ))}
        </select>
        <button type="button" className="icon-btn toolbar__direction" aria-label={directionLabel} title={directionLabel} onClick={props.onToggleDirection}>
          {ascending ? '↑' : '↓'}
        </button>
      </div>
      <div className="layout-tabs" role="group" aria-label="素材布局">
        {layoutModes.map(({ mode, label }) => (
          <button
            key={mode}
            type="button"
            className={mode === layoutMode ? 'layout-tab is-active' : 'layout-tab'}
            aria-pressed={mode === layoutMode}
            onClick={() => props.onLayoutChange(mode)}
          >
            {label}
          </button>
        ))}
      </div>
      {layoutMode !== 'list' && (
        <label className="density" title="调整缩略图大小">
          <span className="density__label">密度</span>
          <input
            className="density__range"
            type="range"
            aria-label="缩略图大小"
            min={100}
            max={380}
            step={10}
            value={columnWidth}
            aria-valuetext={`${columnWidth} 像素`}
            onChange={(e) => props.onColumnWidthChange(Number(e.target.value))}
          />
        </label>
      )}
      <button
        type="button"
        className="icon-btn"
        aria-label="检查器"
        aria-pressed={inspectorOpen}
        title="显示或隐藏检查器（I）"
        disabled={!props.onToggleInspector}
        onClick={props.onToggleInspector}
      >
        <Icon name="panel" size={16} />
      </button>
      <button
        type="button"
        className={loading ? 'icon-btn is-busy' : 'icon-btn'}
        aria-label="刷新列表"
        title="刷新列表"
        aria-busy={loading}
        onClick={props.onRefresh}
      >
        <Icon name="refresh" size={16} />
      </button>
    </header>
  );
}
