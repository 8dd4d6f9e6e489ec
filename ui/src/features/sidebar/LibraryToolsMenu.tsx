import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { useOutsideClick } from '../../lib/hooks/useOutsideClick';
import { Icon } from '../../lib/icons';
import type { ToolEntry } from './model';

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

  useOutsideClick([ref, trigger], onClose);
  useEffect(() => {
    // With every entry disabled the menu itself takes focus, so Escape still closes it.
    (items()[0] ?? ref.current)?.focus();
    window.addEventListener('blur', onClose);
    return () => window.removeEventListener('blur', onClose);
  }, [onClose]);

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
    <div
      ref={ref}
      className="sidebar-tools-menu"
      role="menu"
      aria-label="库工具"
      tabIndex={-1}
      style={{ left, top }}
      onKeyDown={onKeyDown}
    >
      {entries.map((entry) => (
        <button
          key={entry.label}
          type="button"
          role="menuitem"
          className="tool-row"
          disabled={entry.disabled}
          title={entry.reason}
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
