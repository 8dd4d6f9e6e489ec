// The workspace's two toasts: confirmations and command failures.
import { useEffect, useState } from 'react';

export const SUCCESS_TOAST_MS = 5000;
export const ERROR_TOAST_MS = 6000;

// A toast text that clears itself; a new text restarts the wait.
function useToast(ms: number): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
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

export function useToasts(): Toasts {
  const [success, showSuccess] = useToast(SUCCESS_TOAST_MS);
  const [error, showError] = useToast(ERROR_TOAST_MS);
  return { success, error, showSuccess, showError };
}
