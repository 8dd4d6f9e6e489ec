// The page's only door to the program: the bridge the shell injects at
// document start.

declare global {
  interface Window {
    __KAVIX_INVOKE__?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
    __KAVIX_LISTEN__?: (event: string, fn: (e: { event: string; payload: unknown }) => void) => () => void;
    __KAVIX_LOCAL_VIEWER__?: boolean;
    __KAVIX_PREVIEW__?: { id: string; library: string };
  }
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = window.__KAVIX_INVOKE__;
  if (!bridge) return Promise.reject('Kavix 运行环境不可用');
  return bridge(cmd, args) as Promise<T>;
}

// An error object gives its message; anything else becomes a string.
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
