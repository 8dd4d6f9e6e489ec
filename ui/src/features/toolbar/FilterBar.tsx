import { startTransition, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { formatCount } from '../../lib/helpers';
import { useLatest } from '../../lib/hooks/useLatest';
import { useOutsideClick } from '../../lib/hooks/useOutsideClick';
import type { ItemListEntry } from '../../lib/types';
import { facetCounts, facetKeys, facetOptions, hasActiveFacet, type FacetFilters, type FacetKey } from './facets';
import { addPreset, PRESET_NAME_MAX, PRESET_STORAGE_MESSAGE, readPresets, removePreset, savePresets, type FilterPreset } from './presets';
import './toolbar.css';

export interface FilterBarProps {
  items: readonly ItemListEntry[];
  filters: FacetFilters;
  onChange(filters: FacetFilters): void;
  folderNames: ReadonlyMap<string, string>;
  libraryRoot: string;
  query: string;
  onApply(filters: FacetFilters, query: string): void;
}

export function FilterBar({ items, filters, onChange, folderNames, libraryRoot, query, onApply }: FilterBarProps) {
  // A new list is painted first; its counts follow once that frame is out.
  const countedItems = useAfterPaint(items);
  const counts = useMemo(() => facetCounts(countedItems, filters), [countedItems, filters]);
  const active = hasActiveFacet(filters);
  const latest = useLatest({ filters, onChange });

  // Tag and folder selects can hold thousands of options: build them only when counts or filters change.
  const selects = useMemo(() => {
    const setFacet = (key: FacetKey, value: string) => {
      const next: FacetFilters = { ...latest.current.filters };
      if (value === '') delete next[key];
      else next[key] = value;
      latest.current.onChange(next);
    };
    return facetKeys.map(({ key, label }) => {
      const selected = filters[key];
      return (
        <select
          key={key}
          className={selected !== undefined ? 'select library-filters__select is-active' : 'select library-filters__select'}
          aria-label={`按${label}筛选`}
          value={selected ?? ''}
          onChange={(e) => setFacet(key, e.target.value)}
        >
          <option value="">{label}</option>
          {facetOptions(key, counts[key], selected, folderNames).map((o) => (
            <option key={o.value} value={o.value}>
              {`${o.label} · ${formatCount(o.count)}`}
            </option>
          ))}
        </select>
      );
    });
  }, [counts, filters, folderNames, latest]);

  return (
    <div className="library-filters" role="group" aria-label="素材筛选">
      {selects}
      {active && (
        <button type="button" className="ghost-btn library-filters__clear" onClick={() => onChange({})}>
          清除筛选
        </button>
      )}
      <PresetMenu key={libraryRoot} libraryRoot={libraryRoot} filters={filters} query={query} canSave={active || query.trim() !== ''} onApply={onApply} />
    </div>
  );
}

interface PresetMenuProps {
  libraryRoot: string;
  filters: FacetFilters;
  query: string;
  canSave: boolean;
  onApply(filters: FacetFilters, query: string): void;
}

function PresetMenu({ libraryRoot, filters, query, canSave, onApply }: PresetMenuProps) {
  const [presets, setPresets] = useState<FilterPreset[]>(() => readPresets(libraryRoot));
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const ref = useRef<HTMLDetailsElement>(null);

  useOutsideClick([ref], () => setOpen(false), open);

  const store = (next: FilterPreset[]) => {
    if (savePresets(libraryRoot, next)) {
      setPresets(next);
      setMessage(null);
      return true;
    }
    setMessage(PRESET_STORAGE_MESSAGE);
    return false;
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const result = addPreset(presets, name, query, filters);
    if (!result.ok) {
      if (result.message !== null) setMessage(result.message);
      return;
    }
    if (store(result.presets)) setName('');
  };

  return (
    <details
      ref={ref}
      className="filter-presets"
      open={open}
      onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}
      onKeyDown={(e) => {
        // Only the open menu takes Escape: on the closed one it clears the selection.
        if (e.key !== 'Escape' || !open) return;
        e.preventDefault();
        e.stopPropagation();
        e.nativeEvent.stopImmediatePropagation();
        setOpen(false);
        ref.current?.querySelector('summary')?.focus();
      }}
    >
      <summary className="ghost-btn filter-presets__summary">筛选预设</summary>
      <div className="filter-presets__panel">
        {presets.map((p, i) => (
          <div className="filter-presets__row" key={`${i}:${p.name}`}>
            <button
              type="button"
              className="filter-presets__apply"
              disabled={p.legacyRating !== undefined}
              title={p.legacyRating !== undefined ? '此预设含旧版条件，请用当前筛选重新保存。' : p.name}
              onClick={() => {
                onApply({ ...p.filters }, p.query);
                setOpen(false);
              }}
            >
              {p.legacyRating !== undefined ? `${p.name} · 旧版` : p.name}
            </button>
            <button
              type="button"
              className="filter-presets__remove"
              aria-label={`删除筛选预设 ${p.name}`}
              onClick={() => store(removePreset(presets, p.name))}
            >
              ×
            </button>
          </div>
        ))}
        {canSave && (
          <form className="filter-presets__form" onSubmit={submit}>
            <input
              className="filter-presets__name"
              aria-label="筛选预设名称"
              placeholder="筛选名称"
              maxLength={PRESET_NAME_MAX}
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setMessage(null);
              }}
            />
            <button type="submit" className="ghost-btn" disabled={name.trim() === ''}>
              保存
            </button>
          </form>
        )}
        {presets.length === 0 && !canSave && <p className="filter-presets__empty">搜索或筛选后即可保存</p>}
        {message !== null && (
          <p className="filter-presets__message" role="alert">
            {message}
          </p>
        )}
      </div>
    </details>
  );
}

// `value`, taken over only after a frame has been drawn since it changed:
// counting a large list must not hold back the frame that shows it.
function useAfterPaint<T>(value: T): T {
  const [shown, setShown] = useState(value);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setShown(value)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [value]);
  return shown;
}
