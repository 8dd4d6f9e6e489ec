// The item list of the current view: loads, their generation, and the
// reload rule.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { listItems } from '../lib/commands';
import { useStableCallback } from '../lib/hooks/useLatest';
import { errorText } from '../lib/native';
import type { ItemListEntry, ListParams } from '../lib/types';
import { NO_LIST, nextItemList } from './itemList';
import { reloadDelay } from './model';

export interface ItemList {
  items: readonly ItemListEntry[];
  loading: boolean;
  // Bumped to load again through the reload rule.
  tick: number;
  load(root: string | null, params: ListParams): void;
  // Drops the answer in flight.
  drop(): void;
  // A new library or view: the old items go; with a library a load follows.
  reset(loadFollows: boolean): void;
  close(): void;
  reload(): void;
}

export function useItemList(showError: (text: string) => void): ItemList {
  const [state, dispatch] = useReducer(nextItemList, NO_LIST);
  const [tick, setTick] = useState(0);
  // A reply is applied only while the generation holds its value.
  const gen = useRef(0);
  const onError = useStableCallback(showError);

  const load = useCallback(
    (root: string | null, params: ListParams) => {
      if (root === null) return;
      const mine = ++gen.current;
      dispatch({ type: 'started' });
      listItems(params, root).then(
        (items) => {
          if (gen.current !== mine) return;
          performance.mark('kavix:list-answer');
          dispatch({ type: 'answered', items });
        },
        (e) => {
          if (gen.current !== mine) return;
          onError(errorText(e));
          dispatch({ type: 'failed' });
        },
      );
    },
    [onError],
  );

  const drop = useCallback(() => void (gen.current += 1), []);
  const reset = useCallback((loadFollows: boolean) => {
    gen.current += 1;
    dispatch({ type: 'reset', loadFollows });
  }, []);
  const close = useCallback(() => dispatch({ type: 'closed' }), []);
  const reload = useCallback(() => setTick((t) => t + 1), []);

  return { items: state.items, loading: state.loading, tick, load, drop, reset, close, reload };
}

// The reload rule: any change of root, parameters, typed text or tick drops
// the answer in flight and schedules one load.
export function useReloadRule(root: string | null, params: ListParams, query: string, list: ItemList): void {
  const paramsKey = JSON.stringify(params);
  const { load, drop, tick } = list;
  useEffect(() => {
    drop();
    if (root === null) return;
    const t = setTimeout(() => load(root, params), reloadDelay(params));
    return () => clearTimeout(t);
    // The typed text restarts the wait even when the trimmed query is unchanged.
  }, [root, paramsKey, query, tick, load, drop]);
}
