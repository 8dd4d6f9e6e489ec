import type { PreviewBootstrap } from '../lib/native';

export type AppChoice = { app: 'local-viewer' } | { app: 'preview'; bootstrap: PreviewBootstrap } | { app: 'workspace' };

// The viewer flag wins over the preview object; otherwise the workspace.
export function chooseApp(globals: { __KAVIX_LOCAL_VIEWER__?: unknown; __KAVIX_PREVIEW__?: unknown }): AppChoice {
  if (globals.__KAVIX_LOCAL_VIEWER__) return { app: 'local-viewer' };
  const preview = globals.__KAVIX_PREVIEW__;
  if (preview !== undefined && preview !== null && typeof preview === 'object')
    return { app: 'preview', bootstrap: preview as PreviewBootstrap };
  return { app: 'workspace' };
}
