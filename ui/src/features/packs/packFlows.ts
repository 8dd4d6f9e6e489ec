// The page side of pack export and import: what is asked, what is sent and
// what is said afterwards, and the flows that run those steps.
import { baseName, formatBytes, formatCount } from '../../lib/helpers';
import { errorText } from '../../lib/native';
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

// --- the three flows, over what they need -----------------------------------------

export interface PackFlowDeps {
  summary(): { root: string; totalSize: number } | null;
  params(): ListParams;
  facetActive(): boolean;
  visibleIds(): readonly string[];
  confirm(message: string, title: string): Promise<boolean>;
  saveDialog(defaultPath: string): Promise<string | null>;
  openPackDialog(): Promise<string | null>;
  pickImportTarget(): Promise<string | null>;
  exportPack(output: string, params: Partial<ListParams>, includeDeleted: boolean, ids?: string[]): Promise<{ itemCount: number; path: string }>;
  importPack(pack: string, parent: string): Promise<{ path: string; itemCount: number }>;
  openPath(path: string): Promise<{ itemCount: number } | null>;
  setBusy(busy: boolean): void;
  showError(text: string | null): void;
  showSuccess(text: string): void;
}

// A dialog's failure is shown and ends the flow like a cancel.
async function ask<T>(deps: PackFlowDeps, dialog: () => Promise<T>): Promise<T | null> {
  try {
    return await dialog();
  } catch (e) {
    deps.showError(errorText(e));
    return null;
  }
}

// The command part, with busy set only now that every dialog was answered.
async function runBusy(deps: PackFlowDeps, work: () => Promise<void>): Promise<void> {
  deps.setBusy(true);
  deps.showError(null);
  try {
    await work();
  } catch (e) {
    deps.showError(errorText(e));
  } finally {
    deps.setBusy(false);
  }
}

export async function exportCurrentFlow(deps: PackFlowDeps): Promise<void> {
  const summary = deps.summary();
  if (summary === null) return;
  const output = await ask(deps, () => deps.saveDialog(currentViewPackName(summary.root)));
  if (!output) return;
  await runBusy(deps, async () => {
    const params = deps.params();
    const ids = exportIdsFor(params.view, deps.facetActive(), deps.visibleIds());
    const report = await deps.exportPack(output, params, false, ids);
    deps.showSuccess(exportedCurrentMessage(report.itemCount, report.path));
  });
}

export async function exportAllFlow(deps: PackFlowDeps): Promise<void> {
  const summary = deps.summary();
  if (summary === null) return;
  const yes = await ask(deps, () => deps.confirm(wholeLibraryQuestion(summary.totalSize), '导出整个库'));
  if (yes !== true) return;
  const output = await ask(deps, () => deps.saveDialog(wholeLibraryPackName(summary.root)));
  if (!output) return;
  await runBusy(deps, async () => {
    const report = await deps.exportPack(output, WHOLE_LIBRARY_PARAMS, true);
    deps.showSuccess(exportedAllMessage(report.itemCount));
  });
}

export async function importFlow(deps: PackFlowDeps): Promise<void> {
  const pack = await ask(deps, () => deps.openPackDialog());
  if (!pack) return;
  const parent = await ask(deps, () => deps.pickImportTarget());
  if (!parent) return;
  await runBusy(deps, async () => {
    const report = await deps.importPack(pack, parent);
    const outcome = importOutcome(report.itemCount, await deps.openPath(report.path));
    if (outcome?.kind === 'success') deps.showSuccess(outcome.text);
    if (outcome?.kind === 'error') deps.showError(outcome.text);
  });
}
