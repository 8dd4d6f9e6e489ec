// The page side of pack export and import: what is asked, what is sent and
// what is said afterwards. The hook in usePackFlows.ts runs these steps.
import { baseName, formatBytes, formatCount } from '../../lib/helpers';
import type { ListParams } from '../../lib/types';

// The view "recent" and facet filters exist only on the page: the native
// selection cannot reproduce them, so the visible ids are sent instead.
export function exportIdsFor(view: string | null, facetActive: boolean, visibleIds: readonly string[]): string[] | undefined {
  return view === 'recent' || facetActive ? [...visibleIds] : undefined;
}

export function currentViewPackName(root: string): string {
  return `${baseName(root)}-当前视图.kavix`;
}

export function wholeLibraryPackName(root: string): string {
  return `${baseName(root)}-full.kavix`;
}

export function wholeLibraryQuestion(totalSize: number): string {
  return `整个库约 ${formatBytes(totalSize)}，导出为 .kavix 包可能耗时较长。继续？`;
}

export const WHOLE_LIBRARY_PARAMS: Partial<ListParams> = { view: 'all' };

export function exportedCurrentMessage(itemCount: number, path: string): string {
  return `已导出 ${formatCount(itemCount)} 项到 ${path}`;
}

export function exportedAllMessage(itemCount: number): string {
  return `已导出整个库 ${formatCount(itemCount)} 项`;
}

export type ImportOutcome = { kind: 'success'; text: string } | { kind: 'error'; text: string } | null;

// After the new library opened (or not): its count against the pack's.
export function importOutcome(declared: number, opened: { itemCount: number } | null): ImportOutcome {
  if (opened === null) return null;
  if (opened.itemCount === declared) return { kind: 'success', text: `已导入并打开 ${formatCount(declared)} 项` };
  return {
    kind: 'error',
    text: `包内声明 ${formatCount(declared)} 项，实际读取 ${formatCount(opened.itemCount)} 项，请核对素材包`,
  };
}
