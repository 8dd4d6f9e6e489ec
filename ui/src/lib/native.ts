// The page's only door to the program: the commands, the shell's dialogs,
// opener and window services, and native events, all through the bridge
// that the shell injects at document start.

declare global {
  interface Window {
    __KAVIX_INVOKE__?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
    __KAVIX_LISTEN__?: (event: string, fn: (e: { event: string; payload: unknown }) => void) => () => void;
    __KAVIX_LOCAL_VIEWER__?: boolean;
    __KAVIX_PREVIEW__?: PreviewBootstrap;
    // Set by the shell when it loaded the page again after its process ended.
    __KAVIX_PAGE_RESTARTED__?: boolean;
  }
}

export interface PreviewBootstrap {
  id: string;
  library: string;
}

const NO_RUNTIME = 'Kavix 运行环境不可用';

// Keys whose value is undefined are not sent; null is sent as null.
export function withoutUndefined(args: Record<string, unknown> | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!args) return out;
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

// Calls a program command; rejects with the command's message text.
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = typeof window === 'undefined' ? undefined : window.__KAVIX_INVOKE__;
  if (!bridge) return Promise.reject(NO_RUNTIME);
  return bridge(cmd, withoutUndefined(args)) as Promise<T>;
}

// An error object gives its message; anything else becomes a string.
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The shell loaded this page again after its process ended.
export function pageRestarted(): boolean {
  return typeof window !== 'undefined' && window.__KAVIX_PAGE_RESTARTED__ === true;
}

// What the page says when the shell restarted it after its process ended.
export function restartNotice(): string | null {
  return pageRestarted() ? '页面意外退出，已重新载入' : null;
}

export type Unlisten = () => void;

// Follows a native event; the returned function stops following it.
export function listen<T>(event: string, fn: (payload: T) => void): Promise<Unlisten> {
  const bridge = typeof window === 'undefined' ? undefined : window.__KAVIX_LISTEN__;
  if (!bridge) return Promise.reject(NO_RUNTIME);
  try {
    return Promise.resolve(bridge(event, (e) => fn(e.payload as T)));
  } catch (e) {
    return Promise.reject(e);
  }
}

export const NATIVE_EVENTS = {
  indexReady: 'kavix:library-index-ready',
  captureAdded: 'kavix:capture-added',
  batchAdded: 'kavix:batch-added',
  captureFolderCreated: 'kavix:capture-folder-created',
} as const;

// --- shell services ---------------------------------------------------------

function service<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(`shell:${name}`, args);
}

// Dialog answers that are not a single path (null, a list) mean cancelled.
function chosenPath(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

export async function pickLibraryFolder(defaultPath?: string): Promise<string | null> {
  return chosenPath(
    await service('dialog.open', {
      directory: true,
      multiple: false,
      title: '选择素材库目录（以 .library 结尾）',
      defaultPath,
    }),
  );
}

const PACK_FILTER = { name: 'Kavix Pack', extensions: ['kavix'] };

export async function savePackDialog(defaultPath?: string): Promise<string | null> {
  return chosenPath(await service('dialog.save', { defaultPath, filters: [PACK_FILTER] }));
}

export async function openPackDialog(): Promise<string | null> {
  return chosenPath(await service('dialog.open', { directory: false, multiple: false, filters: [PACK_FILTER] }));
}

export async function pickImportTarget(): Promise<string | null> {
  return chosenPath(
    await service('dialog.open', { directory: true, multiple: false, title: '选择导入 Kavix 包的目标目录' }),
  );
}

export async function pickPluginPackage(): Promise<string | null> {
  return chosenPath(
    await service('dialog.open', {
      directory: false,
      multiple: false,
      filters: [{ name: 'Kavix Plugin', extensions: ['kavixplugin'] }],
    }),
  );
}

export async function confirmDialog(message: string, title: string): Promise<boolean> {
  return (await service<unknown>('dialog.confirm', { message, title, kind: 'warning' })) === true;
}

export function openUrlInBrowser(url: string): Promise<void> {
  return service('opener.open_url', { url });
}

export function openPath(path: string): Promise<void> {
  return service('opener.open_path', { path });
}

export function revealPaths(paths: string | string[]): Promise<void> {
  return service('opener.reveal', { paths: typeof paths === 'string' ? [paths] : paths });
}

export function joinPath(...parts: string[]): Promise<string> {
  return service('path.join', { parts });
}

export function closeCurrentWindow(): Promise<void> {
  return service('window.close');
}

export function setCurrentWindowFullscreen(fullscreen: boolean): Promise<void> {
  return service('window.set_fullscreen', { fullscreen });
}
