import { useMemo, useState } from 'react';
import { formatCount } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import type { LibrarySummary } from '../../lib/types';
import { matchingTags, sortedTags, TAG_PAGE, uniqueTags } from './model';

export interface TagListProps {
  summary: LibrarySummary;
  activeTag: string | null;
  onSelectTag(tag: string): void;
}

export function TagList({ summary, activeTag, onSelectTag }: TagListProps) {
  const [expanded, setExpanded] = useState(false);
  const [query, setQuery] = useState('');
  const [pageSize, setPageSize] = useState(TAG_PAGE);
  const counts = summary.tagCounts ?? {};
  const sorted = useMemo(() => sortedTags(summary.tagCounts), [summary.tagCounts]);
  const matching = useMemo(() => matchingTags(sorted, query), [sorted, query]);
  const q = query.trim();
  const starred = uniqueTags(summary.starredTags);
  const groups = Array.isArray(summary.tagsGroups) ? summary.tagsGroups : [];

  const row = (tag: string, key: string) => {
    const active = tag === activeTag;
    return (
      <button
        key={key}
        type="button"
        className={active ? 'folder-row sidebar-tag is-active' : 'folder-row sidebar-tag'}
        aria-current={active ? 'page' : undefined}
        title={tag}
        onClick={() => onSelectTag(tag)}
      >
        <span className="sidebar-tag__mark">#</span>
        <span className="folder-name">{tag}</span>
        <span className="folder-count">{formatCount(Object.prototype.hasOwnProperty.call(counts, tag) ? counts[tag] : 0)}</span>
      </button>
    );
  };

  return (
    <section className="sidebar-section sidebar-tags" aria-label="标签">
      <button
        type="button"
        className="sidebar-section__head sidebar-tags__toggle"
        aria-expanded={expanded}
        onClick={() => setExpanded((e) => !e)}
      >
        <Icon name="chevron" size={12} className="sidebar-chevron" />
        <span>标签</span>
        <span className="sidebar-section__count">{formatCount(sorted.length)}</span>
      </button>
      {expanded && (
        <div className="sidebar-tags__contents">
          <input
            className="sidebar-tags__search"
            type="search"
            aria-label="搜索标签"
            placeholder="搜索标签"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setPageSize(TAG_PAGE);
            }}
          />
          {q === '' && starred.length > 0 && (
            <details className="sidebar-tags__group">
              <summary>星标标签</summary>
              {starred.map((t) => row(t, `s:${t}`))}
            </details>
          )}
          {q === '' &&
            groups.map((g, i) => (
              <details className="sidebar-tags__group" key={`${i}:${g.id}`}>
                <summary>{g.name}</summary>
                {uniqueTags(g.tags).map((t) => row(t, `g:${t}`))}
              </details>
            ))}
          {matching.length === 0 && <p className="folder-empty">{q === '' ? '库中还没有标签' : '没有匹配的标签'}</p>}
          {matching.slice(0, pageSize).map((t) => row(t, `t:${t}`))}
          {matching.length > pageSize && (
            <button type="button" className="text-btn sidebar-tags__more" onClick={() => setPageSize((n) => n + TAG_PAGE)}>
              显示更多标签
            </button>
          )}
        </div>
      )}
    </section>
  );
}
