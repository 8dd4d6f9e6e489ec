// The dialog that renames an item or adds items to a folder.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../../lib/icons';
import './item-actions.css';

export interface AssetActionDialogProps {
  action: 'rename' | 'folder';
  name: string;
  count: number;
  folders: readonly (readonly [string, string])[];
  onSubmit(value: string): Promise<boolean>;
  onClose(): void;
}

export function AssetActionDialog({ action, name, count, folders, onSubmit, onClose }: AssetActionDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const field = useRef<HTMLInputElement & HTMLSelectElement>(null);
  const [value, setValue] = useState(action === 'rename' ? name : '');
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const savingRef = useRef(false);

  useEffect(() => {
    const d = dialog.current;
    if (!d) return;
    if (!d.open) d.showModal();
    field.current?.focus();
    if (action === 'rename') (field.current as HTMLInputElement | null)?.select();
  }, [action]);

  const submit = async () => {
    const v = value.trim();
    if (savingRef.current || v === '') return;
    savingRef.current = true;
    setSaving(true);
    setFailed(false);
    let ok = false;
    try {
      ok = await onSubmit(v);
    } catch {
      ok = false;
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
    if (ok) onClose();
    else setFailed(true);
  };

  return (
    <dialog
      ref={dialog}
      className="asset-action-dialog preferences-modal"
      onCancel={(e) => {
        e.preventDefault();
        if (!savingRef.current) onClose();
      }}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <header>
          <h2>{action === 'rename' ? '重命名素材' : '添加到文件夹'}</h2>
          <button type="button" className="viewer-icon" aria-label="关闭" disabled={saving} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="asset-action-dialog__body">
          {action === 'rename' ? (
            <input ref={field} aria-label="新素材名称" maxLength={160} readOnly={saving} value={value} onChange={(e) => setValue(e.target.value)} />
          ) : (
            <label>
              <span>为 {count} 项素材选择文件夹</span>
              <select ref={field} className="select" aria-label="目标文件夹" disabled={saving} value={value} onChange={(e) => setValue(e.target.value)}>
                <option value="" disabled>
                  请选择文件夹
                </option>
                {folders.map(([id, folderName]) => (
                  <option key={id} value={id}>
                    {folderName}
                  </option>
                ))}
              </select>
            </label>
          )}
          {failed && (
            <p className="asset-action-dialog__error" role="alert">
              未能保存，请检查素材状态后重试。
            </p>
          )}
        </div>
        <footer>
          <button type="button" className="ghost-btn" disabled={saving} onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary-btn" disabled={saving || value.trim() === ''}>
            {saving ? '正在保存…' : '保存'}
          </button>
        </footer>
      </form>
    </dialog>
  );
}
