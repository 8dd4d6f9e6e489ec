// The workspace's two toasts: confirmations and command failures.
import { useEffect, useState } from 'react';

export const SUCCESS_TOAST_MS = 5000;
export const ERROR_TOAST_MS = 6000;

// A toast text that clears itself; a new text restarts the wait.
function useToast(ms: number, initial: string | null): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(initial);
  useEffect(() => {
    if (text === null) return;
    const t = setTimeout(() => setText(null), ms);
    return () => clearTimeout(t);
  }, [text, ms]);
  return [text, setText];
}

export interface Toasts {
  success: string | null;
  error: string | null;
  showSuccess(text: string | null): void;
  showError(text: string | null): void;
}

// `initialSuccess` shows from the first render on (a page restarted by the shell says so).
export function useToasts(initialSuccess: string | null = null): Toasts {
  const [success, showSuccess] = useToast(SUCCESS_TOAST_MS, initialSuccess);
  const [error, showError] = useToast(ERROR_TOAST_MS, null);
  return { success, error, showSuccess, showError };
}
