import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { Icon, type IconName } from '../../lib/icons';

export interface ToolEntry {
  label: string;
  icon: IconName;
  disabled: boolean;
  run?: () => void;
}

export interface LibraryToolsMenuProps {
  left: number;
  top: number;
  entries: readonly ToolEntry[];
  trigger: RefObject<HTMLButtonElement | null>;
  onClose(): void;
}

export function LibraryToolsMenu({ left, top, entries, trigger, onClose }: LibraryToolsMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const items = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>('.tool-row:not(:disabled)') ?? [])];

  useEffect(() => {
    items()[0]?.focus();
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || trigger.current?.contains(t)) return;
      onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose, trigger]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const move = (i: number) => {
      e.preventDefault();
      e.stopPropagation();
      list[(i + list.length) % list.length]?.focus();
    };
    switch (e.key) {
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        onClose();
        trigger.current?.focus();
        return;
      case 'Tab':
        onClose();
        trigger.current?.focus();
        return;
      case 'ArrowDown':
        return move(at + 1);
      case 'ArrowUp':
        return move(at < 0 ? -1 : at - 1);
      case 'Home':
        return move(0);
      case 'End':
        return move(list.length - 1);
    }
  };

  return (
    <div ref={ref} className="sidebar-tools-menu" role="menu" aria-label="库工具" style={{ left, top }} onKeyDown={onKeyDown}>
      {entries.map((entry) => (
        <button
          key={entry.label}
          type="button"
          role="menuitem"
          className="tool-row"
          disabled={entry.disabled}
          onClick={() => {
            onClose();
            entry.run?.();
          }}
        >
          <Icon name={entry.icon} size={14} />
          <span>{entry.label}</span>
        </button>
      ))}
    </div>
  );
}
