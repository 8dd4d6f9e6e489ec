import { describe, expect, test } from 'vitest';
import type { ItemDetail, ItemListEntry, LibrarySummary } from '../lib/types';
import { PreviewSession, type PreviewCommands } from './previewSession';

const ROOT = '/lib/a.library';
const entry = (id: string) => ({ id, name: `item ${id}` }) as ItemListEntry;
const detail = (id: string, name = `detail ${id}`): ItemDetail => ({ meta: { id, name }, filePath: `/f/${id}`, infoDir: `/i/${id}`, fileName: null });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Commands whose get_item answers wait until the test releases them.
function rig(list = [entry('a'), entry('b')]) {
  const gets = new Map<string, ReturnType<typeof deferred<ItemDetail>>[]>();
  const updates: ReturnType<typeof deferred<{ updated: string[]; failed: { id: string; error: string }[] }>>[] = [];
  const commands: PreviewCommands = {
    protocolBase: async () => 'veduvazi://media',
    librarySummary: async () => ({ root: ROOT }) as LibrarySummary,
    listItems: async (root) => {
      expect(root).toBe(ROOT);
      return list;
    },
    getItem: (id) => {
      const d = deferred<ItemDetail>();
      gets.set(id, [...(gets.get(id) ?? []), d]);
      return d.promise;
    },
    updateItems: () => {
      const d = deferred<{ updated: string[]; failed: { id: string; error: string }[] }>();
      updates.push(d);
      return d.promise;
    },
  };
  const session = new PreviewSession(commands, ROOT);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answer = async (id: string, d: ItemDetail = detail(id)) => {
    const pending = gets.get(id)!.shift()!;
    pending.resolve(d);
    await settle();
  };
  return { session, answer, updates, settle, gets };
}

describe('preview window session', () => {
  test('the list entry shows at once, then the detail replaces it', async () => {
    const { session, answer, settle } = rig();
    const started = session.start('b');
    await settle();
    expect(session.snapshot.detail).toEqual({ meta: entry('b') });
    expect(session.snapshot.loading).toBe(true);
    expect(session.snapshot.mediaBase).toBe('veduvazi://media');
    await answer('b');
    await started;
    expect(session.snapshot.detail).toEqual(detail('b'));
    expect(session.snapshot.loading).toBe(false);
  });

  test('an item not in the list shows nothing until its detail arrives', async () => {
    const { session, answer, settle } = rig();
    void session.start('zz');
    await settle();
    expect(session.snapshot.detail).toBeNull();
    await answer('zz');
    expect(session.snapshot.detail).toEqual(detail('zz'));
  });

  test('a later navigation makes an earlier answer fall away', async () => {
    const { session, answer, settle } = rig();
    void session.start('a');
    await settle();
    void session.navigate('b');
    await answer('b');
    await answer('a');
    expect(session.snapshot.detail).toEqual(detail('b'));
    expect(session.snapshot.loading).toBe(false);
  });

  test('a failing item request shows its message', async () => {
    const { session, gets, settle } = rig();
    void session.start('a');
    await settle();
    gets.get('a')![0].reject('素材库已切换，请重新选择条目');
    await settle();
    expect(session.snapshot.error).toBe('素材库已切换，请重新选择条目');
  });

  test('edits: one at a time; a reported failure answers false and keeps the detail', async () => {
    const { session, answer, updates, settle } = rig();
    void session.start('a');
    await settle();
    await answer('a');
    const first = session.edit({ name: 'x' });
    expect(await session.edit({ name: 'y' })).toBe(false);
    expect(session.snapshot.writing).toBe(true);
    updates[0].resolve({ updated: [], failed: [{ id: 'a', error: '名称无效' }] });
    expect(await first).toBe(false);
    expect(session.snapshot.detail).toEqual(detail('a'));
    expect(session.snapshot.writing).toBe(false);

    const second = session.edit({ name: 'renamed' });
    updates[1].resolve({ updated: ['a'], failed: [] });
    await settle();
    await answer('a', detail('a', 'renamed'));
    expect(await second).toBe(true);
    expect(session.snapshot.detail).toEqual(detail('a', 'renamed'));
  });
});
