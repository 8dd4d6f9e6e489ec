import { describe, expect, test } from 'vitest';
import type { ListParams } from '../../lib/types';
import {
  currentViewPackName,
  exportAllFlow,
  exportCurrentFlow,
  exportIdsFor,
  importFlow,
  importOutcome,
  type PackFlowDeps,
  wholeLibraryPackName,
  wholeLibraryQuestion,
} from './packFlows';

describe('export ids', () => {
  test.each([
    { view: 'recent', facet: false, sent: ['b', 'a'] },
    { view: 'all', facet: true, sent: ['b', 'a'] },
    { view: 'all', facet: false, sent: undefined },
    { view: 'trash', facet: false, sent: undefined },
    { view: null, facet: false, sent: undefined },
  ])('$view with facets $facet', ({ view, facet, sent }) => {
    expect(exportIdsFor(view, facet, ['b', 'a'])).toEqual(sent);
  });
});

test('default names and the size question come from the library', () => {
  expect(currentViewPackName('/x/设计.library')).toBe('设计.library-当前视图.kavix');
  expect(wholeLibraryPackName('/x/Lib.library')).toBe('Lib.library-full.kavix');
  expect(wholeLibraryQuestion(2048)).toMatch(/^整个库约 .+，导出为 \.kavix 包可能耗时较长。继续？$/);
});

describe('import outcome', () => {
  test.each([
    { declared: 1200, opened: { itemCount: 1200 }, out: { kind: 'success', text: '已导入并打开 1,200 项' } },
    { declared: 10, opened: { itemCount: 9 }, out: { kind: 'error', text: '包内声明 10 项，实际读取 9 项，请核对素材包' } },
    { declared: 10, opened: null, out: null },
  ])('$declared declared, $opened opened', ({ declared, opened, out }) => {
    expect(importOutcome(declared, opened)).toEqual(out);
  });
});

describe('the flows', () => {
  interface Script {
    confirm?: boolean;
    save?: string | null;
    pack?: string | null;
    parent?: string | null;
    dialogFails?: string;
    exportFails?: string;
    declared?: number;
    // The opened library's count, or null when the open failed.
    opened?: number | null;
    view?: ListParams['view'];
  }

  function fake(sc: Script) {
    const log: string[] = [];
    const dialog = <T,>(entry: string, answer: T) => async () => {
      log.push(entry);
      if (sc.dialogFails) throw new Error(sc.dialogFails);
      return answer;
    };
    const deps: PackFlowDeps = {
      summary: () => ({ root: '/x/库.library', totalSize: 2048 }),
      params: () => ({ folderId: null, smartFolderId: null, tag: null, query: null, view: sc.view ?? 'all' }),
      facetActive: () => false,
      visibleIds: () => ['b', 'a'],
      confirm: (_message, title) => dialog(`confirm ${title}`, sc.confirm ?? true)(),
      saveDialog: (name) => dialog(`save ${name}`, sc.save === undefined ? '/out.kavix' : sc.save)(),
      openPackDialog: dialog('open pack', sc.pack === undefined ? '/in.kavix' : sc.pack),
      pickImportTarget: dialog('pick parent', sc.parent === undefined ? '/parent' : sc.parent),
      exportPack: async (output, params, includeDeleted, ids) => {
        log.push(`export ${output} ${JSON.stringify(params)} ${includeDeleted} ${JSON.stringify(ids)}`);
        if (sc.exportFails) throw new Error(sc.exportFails);
        return { itemCount: 1234, path: output };
      },
      importPack: async (pack, parent) => {
        log.push(`import ${pack} ${parent}`);
        return { path: '/parent/in.library', itemCount: sc.declared ?? 10 };
      },
      openPath: async (p) => {
        log.push(`open ${p}`);
        return sc.opened === null ? null : { itemCount: sc.opened ?? sc.declared ?? 10 };
      },
      setBusy: (b) => log.push(`busy ${b}`),
      showError: (t) => log.push(`error ${t}`),
      showSuccess: (t) => log.push(`success ${t}`),
    };
    return { deps, log };
  }

  const question = `confirm 导出整个库`;
  test.each<[string, Script, string[]]>([
    [
      'asks first, then exports everything with the trash',
      {},
      [question, 'save 库.library-full.kavix', 'busy true', 'error null', 'export /out.kavix {"view":"all"} true undefined', 'success 已导出整个库 1,234 项', 'busy false'],
    ],
    ['declining the question opens no save dialog', { confirm: false }, [question]],
    ['a cancelled save dialog ends without busy', { save: null }, [question, 'save 库.library-full.kavix']],
    ['a failing dialog is shown and ends the flow', { dialogFails: '对话框失败' }, [question, 'error 对话框失败']],
    [
      'a failing export is shown and busy ends',
      { exportFails: '写入 Kavix 包失败' },
      [question, 'save 库.library-full.kavix', 'busy true', 'error null', 'export /out.kavix {"view":"all"} true undefined', 'error 写入 Kavix 包失败', 'busy false'],
    ],
  ])('whole library: %s', async (_name, sc, steps) => {
    const { deps, log } = fake(sc);
    await exportAllFlow(deps);
    expect(log).toEqual(steps);
  });

  test('the current view is exported without the trash, its visible ids for "recent"', async () => {
    const { deps, log } = fake({ view: 'recent' });
    await exportCurrentFlow(deps);
    expect(log).toEqual([
      'save 库.library-当前视图.kavix',
      'busy true',
      'error null',
      'export /out.kavix {"folderId":null,"smartFolderId":null,"tag":null,"query":null,"view":"recent"} false ["b","a"]',
      'success 已导出 1,234 项到 /out.kavix',
      'busy false',
    ]);
  });

  const imported = ['open pack', 'pick parent', 'busy true', 'error null', 'import /in.kavix /parent', 'open /parent/in.library'];
  test.each<[string, Script, string[]]>([
    ['a matching count', { declared: 10 }, [...imported, 'success 已导入并打开 10 项', 'busy false']],
    ['a count that does not match', { declared: 10, opened: 9 }, [...imported, 'error 包内声明 10 项，实际读取 9 项，请核对素材包', 'busy false']],
    ['an open that failed says nothing more', { opened: null }, [...imported, 'busy false']],
    ['a cancelled pack dialog', { pack: null }, ['open pack']],
    ['a cancelled folder dialog', { parent: null }, ['open pack', 'pick parent']],
  ])('import: %s', async (_name, sc, steps) => {
    const { deps, log } = fake(sc);
    await importFlow(deps);
    expect(log).toEqual(steps);
  });
});
