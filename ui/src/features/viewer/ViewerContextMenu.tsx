// The viewer's own context menu, kept inside the window by its fixed size.
import type { Ref } from 'react';
import type { MenuEntry } from './viewerMenu';

const MENU_WIDTH = 258;
const MENU_HEIGHT = 440;
const EDGE = 8;

interface ViewerContextMenuProps {
  at: { x: number; y: number };
  entries: readonly MenuEntry[];
  menuRef: Ref<HTMLDivElement>;
  onRun(entry: MenuEntry): void;
}

export function ViewerContextMenu({ at, entries, menuRef, onRun }: ViewerContextMenuProps) {
  return (
    <div
      ref={menuRef}
      className="viewer-context-menu"
      role="menu"
      style={{
        left: Math.min(Math.max(at.x, EDGE), window.innerWidth - MENU_WIDTH),
        top: Math.min(Math.max(at.y, EDGE), window.innerHeight - MENU_HEIGHT),
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {entries.map((entry, i) =>
        entry.separator ? (
          <hr key={`sep-${i}`} />
        ) : (
          <button key={entry.label} type="button" role="menuitem" disabled={entry.disabled} onClick={() => onRun(entry)}>
            <span className="viewer-context-menu__check">{entry.checked ? '✓' : ''}</span>
            <span>{entry.label}</span>
            {entry.accel && <kbd>{entry.accel}</kbd>}
          </button>
        ),
      )}
    </div>
  );
}
