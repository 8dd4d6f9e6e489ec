// The workspace's global keys, live while it is mounted. Panels that hold
// the keyboard (viewer, menus, dialogs) keep it to themselves.
import { useEffect } from 'react';
import { useStableCallback } from '../lib/hooks/useLatest';
import { keepsDefault, workspaceKeyEffect, type WorkspaceKeyEffect, type WorkspaceKeyState } from './itemOperations';

const FIELD = 'input, textarea, select';
const CONTROL = 'button, a, [role="separator"]';

export function useKeyMap(state: () => WorkspaceKeyState & { overlayOpen: boolean }, run: (effect: WorkspaceKeyEffect) => void): void {
  const onKey = useStableCallback((e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const s = state();
    if (s.overlayOpen) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target && ((target as HTMLElement).isContentEditable || target.closest(FIELD))) return;
    const effect = workspaceKeyEffect(e, { ...s, onControl: target !== null && target.closest(CONTROL) !== null });
    if (effect === null) return;
    if (!keepsDefault(effect)) e.preventDefault();
    run(effect);
  });
  useEffect(() => {
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onKey]);
}
