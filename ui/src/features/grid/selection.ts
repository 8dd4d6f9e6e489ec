// Selection changes the workspace applies to the grid's calls. Ranges run over
// the visible list in display order; the set may keep ids that are not visible.

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const emptySelection: Selection = { ids: new Set(), anchor: null };

export interface SelectModifiers {
  toggle: boolean;
  range: boolean;
}

export function selectClick(
  current: Selection,
  visibleIds: readonly string[],
  id: string,
  { toggle, range }: SelectModifiers,
): Selection {
  if (range && current.anchor !== null) {
    const from = visibleIds.indexOf(current.anchor);
    const to = visibleIds.indexOf(id);
    if (from >= 0 && to >= 0) {
      const span = visibleIds.slice(Math.min(from, to), Math.max(from, to) + 1);
      const ids = toggle ? new Set(current.ids) : new Set<string>();
      for (const v of span) ids.add(v);
      return { ids, anchor: current.anchor };
    }
  }
  if (toggle) {
    const ids = new Set(current.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

export function selectBox(current: Selection, boxedIds: readonly string[], additive: boolean): Selection {
  const anchor = boxedIds.length > 0 ? boxedIds[0] : additive ? current.anchor : null;
  const ids = additive ? new Set(current.ids) : new Set<string>();
  for (const v of boxedIds) ids.add(v);
  return { ids, anchor };
}

export function selectAll(current: Selection, visibleIds: readonly string[]): Selection {
  if (visibleIds.length === 0) return current;
  return { ids: new Set(visibleIds), anchor: visibleIds[0] };
}

/** The visible items that are selected, in display order. */
export function selectedVisible<T extends { id: string }>(visible: readonly T[], ids: ReadonlySet<string>): T[] {
  if (ids.size === 0) return [];
  return visible.filter((item) => ids.has(item.id));
}
