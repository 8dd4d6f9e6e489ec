// What the grid lists and how: navigation, search text, facet filters and
// sort order.
import { useCallback, useRef, useState } from 'react';
import type { FacetFilters } from '../features/toolbar/facets';
import { DEFAULT_SORT, sortAfterNavigation, type SortKey } from '../features/toolbar/sort';
import type { LibraryView } from '../lib/types';
import { ALL_VIEW, sameNavigation, type Navigation } from './model';

export interface SortOrder {
  key: SortKey;
  ascending: boolean;
}

export interface ListView {
  nav: Navigation;
  query: string;
  filters: FacetFilters;
  sort: SortOrder;
  setQuery(text: string): void;
  setFilters(filters: FacetFilters): void;
  setSortKey(key: SortKey): void;
  toggleDirection(): void;
  // Answers whether the navigation changed; a change empties the filters and
  // fits the sort to the view.
  navigate(view?: LibraryView, folderId?: string | null, smartFolderId?: string | null, tag?: string | null): boolean;
  // A library was opened: its all view, no search, no filters.
  resetForOpen(): void;
}

export function useListView(): ListView {
  const [nav, setNav] = useState<Navigation>(ALL_VIEW);
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState<FacetFilters>({});
  const [sort, setSort] = useState<SortOrder>({ key: DEFAULT_SORT, ascending: false });
  // The navigation as last set, so that two calls before a render compare
  // with each other. Written only where the navigation is set.
  const current = useRef<Navigation>(ALL_VIEW);

  const navigate = useCallback(
    (view: LibraryView = 'all', folderId: string | null = null, smartFolderId: string | null = null, tag: string | null = null) => {
      const next: Navigation = { view, folderId, smartFolderId, tag };
      if (sameNavigation(current.current, next)) return false;
      current.current = next;
      setNav(next);
      setFilters({});
      setSort((s) => sortAfterNavigation(s, view));
      return true;
    },
    [],
  );

  const resetForOpen = useCallback(() => {
    current.current = ALL_VIEW;
    setNav(ALL_VIEW);
    setQuery('');
    setFilters({});
    setSort((s) => (s.key === 'viewed' ? { ...s, key: 'modified' } : s));
  }, []);

  const setSortKey = useCallback((key: SortKey) => setSort((s) => ({ ...s, key })), []);
  const toggleDirection = useCallback(() => setSort((s) => ({ ...s, ascending: !s.ascending })), []);

  return { nav, query, filters, sort, setQuery, setFilters, setSortKey, toggleDirection, navigate, resetForOpen };
}
