// The item menu: placed inside the window, driven by the arrow keys, closed
// by a press or scroll outside, a resize or leaving the window.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../../lib/icons';
import type { ItemAction } from './actions';
import './item-actions.css';

export interface AssetContextMenuProps {
  x: number;
  y: number;
  count: number;
  actions: readonly ItemAction[];
  onClose(giveFocusBack?: boolean): void;
}

const MARGIN = 8;

export function menuPosition(x: number, y: number, menu: { width: number; height: number }, win: { width: number; height: number }) {
  return {
    left: Math.max(MARGIN, Math.min(x, win.width - menu.width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, win.height - menu.height - MARGIN)),
  };
}

export function AssetContextMenu({ x, y, count, actions, onClose }: AssetContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(menuPosition(x, y, r, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y]);

  // Only once placed: the engine refuses focus to an element under
  // `visibility: hidden`, which the menu is until then.
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (placed) ref.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus({ preventScroll: true });
  }, [placed]);

  useEffect(() => {
    const outside = (e: Event) => {
      if (e.target instanceof Node && ref.current?.contains(e.target)) return;
      onClose();
    };
    const close = () => onClose();
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('scroll', outside, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('scroll', outside, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [onClose]);

  const onKey = (e: KeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let target: HTMLButtonElement | undefined;
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      onClose(true);
      return;
    }
    if (e.key === 'ArrowDown') target = buttons[(at + 1) % buttons.length];
    else if (e.key === 'ArrowUp') target = buttons[(at - 1 + buttons.length) % buttons.length];
    else if (e.key === 'Home') target = buttons[0];
    else if (e.key === 'End') target = buttons[buttons.length - 1];
    else return;
    e.preventDefault();
    e.stopPropagation();
    target?.focus({ preventScroll: true });
  };

  return (
    <div
      ref={ref}
      className="asset-context-menu"
      role="menu"
      aria-label={`${count} 项素材操作`}
      style={pos ? { left: pos.left, top: pos.top } : { left: x, top: y, visibility: 'hidden' }}
      onKeyDown={onKey}
      onContextMenu={(e) => e.preventDefault()}
    >
      {actions.map((a) => (
        <button
          key={a.id}
          type="button"
          role="menuitem"
          tabIndex={-1}
          data-action={a.id}
          className={['asset-context-menu__item', a.separator ? 'has-separator' : '', a.danger ? 'is-danger' : ''].filter(Boolean).join(' ')}
          disabled={a.disabled}
          onClick={() => {
            onClose();
            a.run();
          }}
        >
          <Icon name={a.icon} size={15} />
          <span>{a.label}</span>
          {a.shortcut && <kbd>{a.shortcut}</kbd>}
        </button>
      ))}
    </div>
  );
}
