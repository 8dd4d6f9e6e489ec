// The viewer's key map: a key press and the viewer's state give one effect.

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

export interface ViewerKeyState {
  image: boolean;
  gif: boolean;
  fullscreen: boolean;
  menuOpen: boolean;
  // Focus is in a text field, text area, select or editable element.
  typing: boolean;
}

export type ViewerKeyEffect =
  | { type: 'leave-fullscreen' }
  | { type: 'close-menu' }
  | { type: 'close' }
  | { type: 'page'; step: -1 | 1 }
  | { type: 'pan'; dx: number; dy: number }
  | { type: 'rotate'; by: 90 }
  | { type: 'flip'; axis: 'x' | 'y' }
  | { type: 'navigator' }
  | { type: 'frame'; step: number }
  | { type: 'actual-size' }
  | { type: 'fit' }
  | { type: 'step'; direction: 1 | -1 }
  | { type: 'space' }
  | { type: 'mute' }
  | { type: 'info-panel' };

export const KEY_PAN = 80;

export function viewerKeyEffect(e: KeyPress, s: ViewerKeyState): ViewerKeyEffect | null {
  if (e.key === 'Escape') {
    if (e.repeat) return null;
    if (s.fullscreen) return { type: 'leave-fullscreen' };
    if (s.menuOpen) return { type: 'close-menu' };
    return { type: 'close' };
  }
  if (s.typing || s.menuOpen) return null;
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key;
  const lower = k.length === 1 ? k.toLowerCase() : k;
  if (k === 'ArrowLeft' || lower === 'a') return { type: 'page', step: -1 };
  if (k === 'ArrowRight' || lower === 'd') return { type: 'page', step: 1 };
  if (k === 'ArrowUp' || lower === 'w') return { type: 'pan', dx: 0, dy: KEY_PAN };
  if (k === 'ArrowDown' || lower === 's') return { type: 'pan', dx: 0, dy: -KEY_PAN };
  if (e.shiftKey && s.image && lower === 'r') return { type: 'rotate', by: 90 };
  if (e.shiftKey && s.image && lower === 'f') return { type: 'flip', axis: 'x' };
  if (e.shiftKey && s.image && lower === 'v') return { type: 'flip', axis: 'y' };
  if (mod && e.altKey && s.image && (k === '8' || e.code === 'Digit8')) return { type: 'navigator' };
  if (s.gif) {
    const back = k === '[' || k === '{' || e.code === 'BracketLeft';
    const fwd = k === ']' || k === '}' || e.code === 'BracketRight';
    if (back || fwd) return { type: 'frame', step: (fwd ? 1 : -1) * (e.shiftKey ? 10 : 1) };
  }
  if (mod && k === '0') return { type: 'actual-size' };
  if ((mod && (k === '9' || k === '8')) || k === '`') return { type: 'fit' };
  if (k === '+' || k === '=') return { type: 'step', direction: 1 };
  if (k === '-' || k === '_') return { type: 'step', direction: -1 };
  if (k === '0') return { type: 'actual-size' };
  if (k === '9') return { type: 'fit' };
  if (k === ' ' || k === 'Spacebar') return { type: 'space' };
  if (lower === 'm') return { type: 'mute' };
  if (lower === 'i' && !s.fullscreen) return { type: 'info-panel' };
  return null;
}

export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return false;
  if ((target as HTMLElement).isContentEditable) return true;
  return target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null;
}
