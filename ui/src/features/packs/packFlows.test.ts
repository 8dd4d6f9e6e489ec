import { describe, expect, test } from 'vitest';
import { currentViewPackName, exportIdsFor, importOutcome, wholeLibraryPackName, wholeLibraryQuestion } from './packFlows';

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
