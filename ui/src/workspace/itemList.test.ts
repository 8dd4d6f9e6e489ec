import { describe, expect, it } from 'vitest';
import { showsEmptyText } from '../features/grid/layout';
import type { ItemListEntry } from '../lib/types';
import { NO_LIST, nextItemList, type ItemListEvent, type ItemListState } from './itemList';

const item = { id: 'A', name: '海报' } as ItemListEntry;
const shown: ItemListState = { items: [item], loading: false };

const run = (events: ItemListEvent[], from: ItemListState = NO_LIST) => events.reduce(nextItemList, from);
const emptyTextAfter = (events: ItemListEvent[], from?: ItemListState) => {
  const s = run(events, from);
  return showsEmptyText(s.items.length, s.loading);
};

describe('the item list while its first answer is on the way', () => {
  it.each<[string, ItemListEvent[], ItemListState | undefined]>([
    ['a library opened at start', [{ type: 'reset', loadFollows: true }], undefined],
    ['another library opened over a shown one', [{ type: 'reset', loadFollows: true }], shown],
    ['a navigation with a library open', [{ type: 'reset', loadFollows: true }], shown],
    ['the load started after the reset', [{ type: 'reset', loadFollows: true }, { type: 'started' }], undefined],
  ])('%s: loading, and never the empty-list text', (_name, events, from) => {
    const s = run(events, from);
    expect(s).toEqual({ items: [], loading: true });
    expect(emptyTextAfter(events, from)).toBe(false);
  });

  it.each<[string, ItemListEvent[], boolean]>([
    ['an empty answer', [{ type: 'reset', loadFollows: true }, { type: 'answered', items: [] }], true],
    ['an answer with items', [{ type: 'reset', loadFollows: true }, { type: 'answered', items: [item] }], false],
    ['a failed load', [{ type: 'reset', loadFollows: true }, { type: 'failed' }], true],
    ['a failed open', [{ type: 'reset', loadFollows: true }, { type: 'closed' }], true],
  ])('the empty-list text follows only the end of the load: %s', (_name, events, empty) => {
    expect(run(events).loading).toBe(false);
    expect(emptyTextAfter(events)).toBe(empty);
  });

  it('a navigation without a library does not wait for a load that never comes', () => {
    expect(run([{ type: 'reset', loadFollows: false }], shown)).toEqual({ items: [], loading: false });
  });

  it('a search keeps the old items on screen while its load runs', () => {
    expect(run([{ type: 'started' }], shown)).toEqual({ items: [item], loading: true });
  });
});
