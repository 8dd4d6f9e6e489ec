// The viewer's keys: one window listener reads the key map and runs the
// effect it gives with the handlers of the last committed render.
import { useEffect, type RefObject } from 'react';
import { useLatest, useStableCallback } from '../../lib/hooks/useLatest';
import { isTypingTarget, viewerKeyEffect, type ViewerKeyEffect, type ViewerKeyState } from './keys';

export interface ViewerKeyHandlers {
  leaveFullscreen(): void;
  closeMenu(): void;
  close(): void;
  page(step: -1 | 1): void;
  pan(dx: number, dy: number): void;
  rotate(by: number): void;
  flip(axis: 'x' | 'y'): void;
  toggleNavigator(): void;
  frame(step: number): void;
  actualSize(): void;
  fit(): void;
  step(direction: 1 | -1): void;
  toggleGif(): void;
  toggleInfo(): void;
  // Stable: the listener is added again when it changes.
  showChrome(): void;
}

export function useViewerKeys(
  state: Omit<ViewerKeyState, 'typing'>,
  videoRef: RefObject<HTMLVideoElement | null>,
  handlers: ViewerKeyHandlers,
): void {
  const runKey = useStableCallback((effect: ViewerKeyEffect) => {
    switch (effect.type) {
      case 'leave-fullscreen':
        return handlers.leaveFullscreen();
      case 'close-menu':
        return handlers.closeMenu();
      case 'close':
        return handlers.close();
      case 'page':
        return handlers.page(effect.step);
      case 'pan':
        return handlers.pan(effect.dx, effect.dy);
      case 'rotate':
        handlers.rotate(effect.by);
        return;
      case 'flip':
        return handlers.flip(effect.axis);
      case 'navigator':
        return handlers.toggleNavigator();
      case 'frame':
        return handlers.frame(effect.step);
      case 'actual-size':
        return handlers.actualSize();
      case 'fit':
        return handlers.fit();
      case 'step':
        return handlers.step(effect.direction);
      case 'space':
        if (state.gif) return handlers.toggleGif();
        if (videoRef.current) void (videoRef.current.paused ? videoRef.current.play().catch(() => undefined) : videoRef.current.pause());
        return;
      case 'mute':
        if (videoRef.current) videoRef.current.muted = !videoRef.current.muted;
        return;
      case 'info-panel':
        return handlers.toggleInfo();
    }
  });
  const keyState = useLatest(state);
  const { showChrome } = handlers;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const effect = viewerKeyEffect(e, { ...keyState.current, typing: isTypingTarget(document.activeElement) });
      if (effect === null) return;
      e.preventDefault();
      if (effect.type !== 'close' && effect.type !== 'close-menu' && effect.type !== 'leave-fullscreen') showChrome();
      runKey(effect);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyState, runKey, showChrome]);
}
