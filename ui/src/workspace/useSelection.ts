// The selection of the workspace: the grid's calls applied to the visible list.
import { useCallback, useState } from 'react';
import { emptySelection, selectBox, selectClick, type SelectModifiers, type Selection } from '../features/grid/selection';

export interface SelectionState {
  selection: Selection;
  click(visibleIds: readonly string[], id: string, mods: SelectModifiers): void;
  box(ids: string[], additive: boolean): void;
  clear(): void;
  update(fn: (s: Selection) => Selection): void;
}

export function useSelection(): SelectionState {
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const click = useCallback(
    (visibleIds: readonly string[], id: string, mods: SelectModifiers) =>
      setSelection((s) => selectClick(s, visibleIds, id, mods)),
    [],
  );
  const box = useCallback((ids: string[], additive: boolean) => setSelection((s) => selectBox(s, ids, additive)), []);
  const clear = useCallback(() => setSelection(emptySelection), []);
  const update = useCallback((fn: (s: Selection) => Selection) => setSelection(fn), []);
  return { selection, click, box, clear, update };
}
