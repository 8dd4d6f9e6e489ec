// The three pack flows of the workspace (packFlows.ts runs their steps). Busy
// is set only after every dialog was answered, so the dialogs never block the
// workspace.
import { useState } from 'react';
import { exportPack, importPack } from '../../lib/commands';
import { useLatest } from '../../lib/hooks/useLatest';
import { confirmDialog, openPackDialog, pickImportTarget, savePackDialog } from '../../lib/native';
import type { LibrarySummary, ListParams } from '../../lib/types';
import { exportAllFlow, exportCurrentFlow, importFlow, type PackFlowDeps } from './packFlows';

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
  const deps: PackFlowDeps = {
    summary: () => latest.current.summary,
    params: () => latest.current.params,
    facetActive: () => latest.current.facetActive,
    visibleIds: () => latest.current.visibleIds,
    confirm: confirmDialog,
    saveDialog: savePackDialog,
    openPackDialog,
    pickImportTarget,
    exportPack,
    importPack,
    openPath: (path) => latest.current.openPath(path),
    setBusy,
    showError: (t) => latest.current.showError(t),
    showSuccess: (t) => latest.current.showSuccess(t),
  };
  return {
    busy,
    onExportCurrent: () => exportCurrentFlow(deps),
    onExportAll: () => exportAllFlow(deps),
    onImportPack: () => importFlow(deps),
  };
}
