// The item list of the current view and whether a load of it is current.
import type { ItemListEntry } from '../lib/types';

export interface ItemListState {
  items: readonly ItemListEntry[];
  loading: boolean;
}

export type ItemListEvent =
  // A new library or view: the old items go at once. With a library open a
  // load follows, so the list counts as loading until it answers.
  | { type: 'reset'; loadFollows: boolean }
  | { type: 'started' }
  | { type: 'answered'; items: readonly ItemListEntry[] }
  | { type: 'failed' }
  // No library any more.
  | { type: 'closed' };

export const NO_LIST: ItemListState = { items: [], loading: false };

export function nextItemList(state: ItemListState, event: ItemListEvent): ItemListState {
  switch (event.type) {
    case 'reset':
      return { items: [], loading: event.loadFollows };
    case 'started':
      return state.loading ? state : { ...state, loading: true };
    case 'answered':
      return { items: event.items, loading: false };
    case 'failed':
      return state.loading ? { ...state, loading: false } : state;
    case 'closed':
      return NO_LIST;
  }
}
