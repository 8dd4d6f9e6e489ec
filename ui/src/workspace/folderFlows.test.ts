import { describe, expect, test } from 'vitest';
import type { FolderRef, LibrarySummary, SmartFolder } from '../lib/types';
import {
  changeSmartFolderFlow,
  createFolderFlow,
  createSmartFolderFlow,
  deleteSmartFolderFlow,
  folderChangedFlow,
  type FolderFlowDeps,
} from './folderFlows';

const ROOT = '/lib/a.library';
const nested: SmartFolder = { id: 'S2', name: '内层', modificationTime: 7, children: [] };
const outer: SmartFolder = { id: 'S1', name: '外层', modificationTime: 5, children: [nested] };
const summaryOf = (root: string) => ({ root, smartFolders: [outer] }) as unknown as LibrarySummary;

interface World {
  root: string | null;
  busy?: boolean;
  writing?: boolean;
  folderId?: string | null;
  smartFolderId?: string | null;
  // The refresh after a write fails with this text.
  refreshFails?: string;
  // The command fails with this text.
  commandFails?: string;
  // Another open starts while the command runs.
  reopenDuring?: boolean;
  answer?: FolderRef;
}

// Deps over a small world; `log` records every step in order.
function fake(w: World) {
  const log: string[] = [];
  let gen = 1;
  const command = async (entry: string): Promise<FolderRef> => {
    log.push(entry);
    if (w.reopenDuring) gen += 1;
    if (w.commandFails) throw new Error(w.commandFails);
    return w.answer ?? { id: 'NEW1', name: '新的' };
  };
  const deps: FolderFlowDeps = {
    commands: {
      createFolder: (name, at) => command(`createFolder ${name} ${at}`),
      createSmartFolder: (name, mode, rules, at) => command(`createSmartFolder ${name} ${mode} ${rules.length} ${at}`),
      mutateSmartFolder: (at, id, modified, m) => command(`mutateSmartFolder ${at} ${id} ${modified} ${JSON.stringify(m)}`),
    },
    summary: () => (w.root === null ? null : summaryOf(w.root)),
    busy: () => w.busy === true,
    writing: () => w.writing === true,
    generation: () => gen,
    currentFolderId: () => w.folderId ?? null,
    currentSmartFolderId: () => w.smartFolderId ?? null,
    refreshSummary: async () => {
      log.push('refreshSummary');
      if (w.refreshFails) throw new Error(w.refreshFails);
      return w.root === null ? null : summaryOf(w.root);
    },
    reloadList: () => log.push('reloadList'),
    clearQuery: () => log.push('clearQuery'),
    goAll: () => log.push('goAll'),
    goFolder: (id) => log.push(`goFolder ${id}`),
    goSmartFolder: (id) => log.push(`goSmartFolder ${id}`),
    showSuccess: (t) => log.push(`success ${t}`),
    showError: (t) => log.push(`error ${t}`),
  };
  return { deps, log };
}

async function outcome(run: () => Promise<void>): Promise<string> {
  try {
    await run();
    return 'ok';
  } catch (e) {
    return `throws ${(e as Error).message}`;
  }
}

describe('creating a folder', () => {
  test.each<[string, World, string, string[]]>([
    [
      'navigates to the new folder with the search cleared and says so',
      { root: ROOT },
      'ok',
      [`createFolder 新的 ${ROOT}`, 'refreshSummary', 'clearQuery', 'goFolder NEW1', 'success 已创建文件夹 新的'],
    ],
    [
      'a failed refresh still counts as created and tells the refresh apart',
      { root: ROOT, refreshFails: '读取失败' },
      'ok',
      [`createFolder 新的 ${ROOT}`, 'refreshSummary', 'error 文件夹已创建。刷新侧栏失败：读取失败'],
    ],
    ['without a library nothing is sent', { root: null }, 'throws 请先打开素材库', []],
    ['while an open or a pack runs nothing is sent', { root: ROOT, busy: true }, 'throws 请先打开素材库', []],
    [
      'an answer after another open changes nothing',
      { root: ROOT, reopenDuring: true },
      'ok',
      [`createFolder 新的 ${ROOT}`],
    ],
    [
      'a refused creation reaches the form',
      { root: ROOT, commandFails: '同级已有同名文件夹' },
      'throws 同级已有同名文件夹',
      [`createFolder 新的 ${ROOT}`],
    ],
  ])('%s', async (_name, world, result, steps) => {
    const { deps, log } = fake(world);
    expect(await outcome(() => createFolderFlow(deps, '新的'))).toBe(result);
    expect(log).toEqual(steps);
  });

  test('an item write running does not block a folder creation', async () => {
    const { deps } = fake({ root: ROOT, writing: true });
    expect(await outcome(() => createFolderFlow(deps, '新的'))).toBe('ok');
  });
});

describe('creating a smart folder', () => {
  test.each<[string, World, string | null, string, string[]]>([
    [
      'navigates to it and names it in the toast',
      { root: ROOT, answer: { id: 'SNEW', name: '规则A' } },
      ROOT,
      'ok',
      [`createSmartFolder 规则A AND 1 ${ROOT}`, 'refreshSummary', 'clearQuery', 'goSmartFolder SNEW', 'success 已创建规则文件夹 规则A'],
    ],
    [
      'a failed refresh closes the editor with its own toast',
      { root: ROOT, refreshFails: '读取失败', answer: { id: 'SNEW', name: '规则A' } },
      ROOT,
      'ok',
      [`createSmartFolder 规则A AND 1 ${ROOT}`, 'refreshSummary', 'error 文件夹已创建。刷新侧栏失败：读取失败'],
    ],
    ['an editor opened under another library sends nothing', { root: ROOT }, '/other.library', 'throws 素材库已切换，请重新打开创建窗口', []],
    ['busy sends nothing', { root: ROOT, busy: true }, ROOT, 'throws 素材库已切换，请重新打开创建窗口', []],
  ])('%s', async (_name, world, editorRoot, result, steps) => {
    const { deps, log } = fake(world);
    const rules = [{ property: 'name', method: 'contain', value: 'x' }];
    expect(await outcome(() => createSmartFolderFlow(deps, editorRoot, '规则A', 'AND', rules))).toBe(result);
    expect(log).toEqual(steps);
  });
});

describe('changing a smart folder', () => {
  const update = { kind: 'update' as const, name: '改名' };
  const sentUpdate = `mutateSmartFolder ${ROOT} S2 7 ${JSON.stringify(update)}`;
  const sentDelete = `mutateSmartFolder ${ROOT} S2 7 {"kind":"delete"}`;

  test.each<[string, World, string, string[]]>([
    [
      'an update names the answer in the toast',
      { root: ROOT, answer: { id: 'S2', name: '改名' } },
      'ok',
      [sentUpdate, 'reloadList', 'success 已更新规则文件夹 改名', 'refreshSummary'],
    ],
    [
      'a saved update whose refresh fails is not a failed save',
      { root: ROOT, refreshFails: '读取失败', answer: { id: 'S2', name: '改名' } },
      'ok',
      [sentUpdate, 'reloadList', 'success 已更新规则文件夹 改名', 'refreshSummary', 'error 规则文件夹已保存。刷新侧栏失败：读取失败'],
    ],
    ['refused while an item write runs', { root: ROOT, writing: true }, 'throws 素材库当前无法写入，请刷新后重试', []],
    ['refused while a pack runs', { root: ROOT, busy: true }, 'throws 素材库当前无法写入，请刷新后重试', []],
    ['a stale answer changes nothing', { root: ROOT, reopenDuring: true }, 'ok', [sentUpdate]],
  ])('%s', async (_name, world, result, steps) => {
    const { deps, log } = fake(world);
    expect(await outcome(() => changeSmartFolderFlow(deps, nested, update, ROOT))).toBe(result);
    expect(log).toEqual(steps);
  });

  test('an update from an editor of another library is refused', async () => {
    const { deps, log } = fake({ root: ROOT });
    expect(await outcome(() => changeSmartFolderFlow(deps, nested, update, '/other.library'))).toBe('throws 素材库当前无法写入，请刷新后重试');
    expect(log).toEqual([]);
  });

  test.each<[string, World, string, string[]]>([
    [
      'deleting the shown smart folder goes back to all items',
      { root: ROOT, smartFolderId: 'S2', answer: { id: 'S2', name: '内层' } },
      'ok',
      [sentDelete, 'goAll', 'reloadList', 'success 已删除规则文件夹 内层', 'refreshSummary'],
    ],
    [
      'deleting another one stays where it is',
      { root: ROOT, smartFolderId: 'S1', answer: { id: 'S2', name: '内层' } },
      'ok',
      [sentDelete, 'reloadList', 'success 已删除规则文件夹 内层', 'refreshSummary'],
    ],
    ['refused while an item write runs', { root: ROOT, writing: true }, 'throws 素材库当前无法写入，请刷新后重试', []],
  ])('delete: %s', async (_name, world, result, steps) => {
    const { deps, log } = fake(world);
    expect(await outcome(() => deleteSmartFolderFlow(deps, 'S2'))).toBe(result);
    expect(log).toEqual(steps);
  });

  test('a smart folder missing from the summary is reported', async () => {
    const { deps, log } = fake({ root: ROOT });
    expect(await outcome(() => deleteSmartFolderFlow(deps, 'GONE'))).toBe('throws 找不到规则文件夹，请刷新后重试');
    expect(log).toEqual([]);
  });
});

describe('after a folder edit of the tree', () => {
  test.each<[string, World, string | null, string, string[]]>([
    ['the list reloads even when the summary refresh fails', { root: ROOT, refreshFails: '读取失败' }, null, 'throws 读取失败', ['reloadList', 'refreshSummary']],
    ['deleting the shown folder goes back to all items', { root: ROOT, folderId: 'F1' }, 'F1', 'ok', ['goAll', 'reloadList', 'refreshSummary']],
    ['deleting another folder stays', { root: ROOT, folderId: 'F2' }, 'F1', 'ok', ['reloadList', 'refreshSummary']],
  ])('%s', async (_name, world, deletedId, result, steps) => {
    const { deps, log } = fake(world);
    expect(await outcome(() => folderChangedFlow(deps, deletedId))).toBe(result);
    expect(log).toEqual(steps);
  });
});
