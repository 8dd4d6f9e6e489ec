// The three pack flows of the workspace. Busy is set only after every dialog
// was answered, so the dialogs never block the workspace.
import { useState } from 'react';
import { exportPack, importPack } from '../../lib/commands';
import { useLatest } from '../../lib/hooks/useLatest';
import { confirmDialog, errorText, openPackDialog, pickImportTarget, savePackDialog } from '../../lib/native';
import type { LibrarySummary, ListParams } from '../../lib/types';
import {
  currentViewPackName,
  exportedAllMessage,
  exportedCurrentMessage,
  exportIdsFor,
  importOutcome,
  WHOLE_LIBRARY_PARAMS,
  wholeLibraryPackName,
  wholeLibraryQuestion,
} from './packFlows';

export interface PackFlowInputs {
  summary: LibrarySummary | null;
  params: ListParams;
  facetActive: boolean;
  visibleIds: readonly string[];
  openPath(path: string): Promise<LibrarySummary | null>;
  showError(text: string | null): void;
  showSuccess(text: string): void;
}

export interface PackFlows {
  busy: boolean;
  onExportCurrent(): Promise<void>;
  onExportAll(): Promise<void>;
  onImportPack(): Promise<void>;
}

export function usePackFlows(inputs: PackFlowInputs): PackFlows {
  const [busy, setBusy] = useState(false);
  const latest = useLatest(inputs);

  // Runs the command part of a flow with busy set; a failure shows its text.
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    latest.current.showError(null);
    try {
      await work();
    } catch (e) {
      latest.current.showError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const ask = async <T,>(dialog: () => Promise<T>): Promise<T | null> => {
    try {
      return await dialog();
    } catch (e) {
      latest.current.showError(errorText(e));
      return null;
    }
  };

  const onExportCurrent = async () => {
    const { summary, params, facetActive, visibleIds } = latest.current;
    if (summary === null) return;
    const output = await ask(() => savePackDialog(currentViewPackName(summary.root)));
    if (!output) return;
    await run(async () => {
      const ids = exportIdsFor(params.view, facetActive, visibleIds);
      const report = await exportPack(output, params, false, ids);
      latest.current.showSuccess(exportedCurrentMessage(report.itemCount, report.path));
    });
  };

  const onExportAll = async () => {
    const { summary } = latest.current;
    if (summary === null) return;
    const yes = await ask(() => confirmDialog(wholeLibraryQuestion(summary.totalSize), '导出整个库'));
    if (yes !== true) return;
    const output = await ask(() => savePackDialog(wholeLibraryPackName(summary.root)));
    if (!output) return;
    await run(async () => {
      const report = await exportPack(output, WHOLE_LIBRARY_PARAMS, true);
      latest.current.showSuccess(exportedAllMessage(report.itemCount));
    });
  };

  const onImportPack = async () => {
    const pack = await ask(openPackDialog);
    if (!pack) return;
    const parent = await ask(pickImportTarget);
    if (!parent) return;
    await run(async () => {
      const report = await importPack(pack, parent);
      const opened = await latest.current.openPath(report.path);
      const outcome = importOutcome(report.itemCount, opened);
      if (outcome?.kind === 'success') latest.current.showSuccess(outcome.text);
      if (outcome?.kind === 'error') latest.current.showError(outcome.text);
    });
  };

  return { busy, onExportCurrent, onExportAll, onImportPack };
}
