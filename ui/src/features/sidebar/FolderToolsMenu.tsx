import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLatest } from '../../lib/hooks/useLatest';
import { Icon } from '../../lib/icons';
import { FolderGlyph } from './FolderGlyph';
import { folderColors, placeFolderMenu } from './folderOps';
import { folderGlyphs, type FolderGlyphKey } from './model';

export type FolderMutation =
  | { kind: 'delete' }
  | { kind: 'rename'; name: string }
  | { kind: 'move'; position: 'before' | 'after' | 'inside'; targetId?: string }
  | { kind: 'setColor'; color: string | null }
  | { kind: 'setIcon'; icon: FolderGlyphKey | null };

export interface FolderToolsMenuProps {
  trigger: HTMLElement | null;
  x: number;
  y: number;
  name: string;
  color: string | null;
  glyph: FolderGlyphKey | null;
  onClose(): void;
  onAction(mutation: FolderMutation): void;
  onEditSmart?: () => void;
}

export function FolderToolsMenu(props: FolderToolsMenuProps) {
  const { trigger, x, y, name, color, glyph, onClose, onAction, onEditSmart } = props;
  const smart = onEditSmart !== undefined;
  const menu = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState(false);
  const [newName, setNewName] = useState(name);
  const pos = placeFolderMenu(x, y, smart, window.innerWidth, window.innerHeight);

  // The parent passes a new `onClose` on every render: reading it through a
  // ref keeps this effect, and the focus it gives, to the menu's opening.
  const close = useLatest(onClose);
  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('button, input')?.focus();
    const onPress = (e: PointerEvent) => {
      if (menu.current && !menu.current.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
      trigger?.focus({ preventScroll: true });
    };
    document.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [close, trigger]);

  const body = (
    <div
      ref={menu}
      className="folder-tools"
      role="group"
      aria-label={`${name}的文件夹操作`}
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {smart ? (
        <>
          <button
            type="button"
            className="folder-tools__action"
            onClick={() => {
              onClose();
              onEditSmart();
            }}
          >
            <Icon name="sliders" size={14} /> 编辑规则
          </button>
          <button type="button" className="folder-tools__action folder-tools__delete" onClick={() => onAction({ kind: 'delete' })}>
            <Icon name="trash" size={14} /> 删除规则文件夹
          </button>
        </>
      ) : (
        <>
          {renaming ? (
            <form
              className="folder-tools__rename"
              onSubmit={(e) => {
                e.preventDefault();
                const trimmed = newName.trim();
                if (trimmed !== '') onAction({ kind: 'rename', name: trimmed });
              }}
            >
              <input
                autoFocus
                aria-label="文件夹名称"
                maxLength={100}
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
              />
              <button type="submit" className="primary-btn" disabled={newName.trim() === ''}>
                保存
              </button>
            </form>
          ) : (
            <button type="button" className="folder-tools__action" onClick={() => setRenaming(true)}>
              重命名
            </button>
          )}
          <button
            type="button"
            className="folder-tools__action"
            onClick={() => onAction({ kind: 'move', position: 'inside' })}
          >
            移到顶层末尾
          </button>
          <div className="folder-tools__group" role="group" aria-label="目录颜色">
            <span>颜色</span>
            {folderColors.map((c) => (
              <button
                key={c.code}
                type="button"
                className="folder-tools__swatch"
                title={c.name}
                aria-label={c.name}
                aria-pressed={color !== null && color.toLowerCase() === c.code.toLowerCase()}
                onClick={() => onAction({ kind: 'setColor', color: c.code })}
              >
                <span style={{ background: c.code }} />
              </button>
            ))}
            <button
              type="button"
              className="folder-tools__swatch"
              title="恢复默认颜色"
              aria-label="恢复默认颜色"
              aria-pressed={color === null}
              onClick={() => onAction({ kind: 'setColor', color: null })}
            >
              ×
            </button>
          </div>
          <div className="folder-tools__group" role="group" aria-label="目录图标">
            <span>图标</span>
            {(Object.keys(folderGlyphs) as FolderGlyphKey[]).map((key) => (
              <button
                key={key}
                type="button"
                className="folder-tools__choice"
                title={folderGlyphs[key].label}
                aria-label={folderGlyphs[key].label}
                aria-pressed={glyph === key}
                onClick={() => onAction({ kind: 'setIcon', icon: key })}
              >
                <FolderGlyph glyph={key} color={null} />
              </button>
            ))}
            <button
              type="button"
              className="folder-tools__choice"
              title="恢复默认图标"
              aria-label="恢复默认图标"
              aria-pressed={glyph === null}
              onClick={() => onAction({ kind: 'setIcon', icon: null })}
            >
              <Icon name="folder" size={14} />
            </button>
          </div>
          <button type="button" className="folder-tools__action folder-tools__delete" onClick={() => onAction({ kind: 'delete' })}>
            <Icon name="trash" size={14} /> 删除文件夹
          </button>
        </>
      )}
    </div>
  );
  return createPortal(body, trigger?.closest('.app') ?? document.body);
}
