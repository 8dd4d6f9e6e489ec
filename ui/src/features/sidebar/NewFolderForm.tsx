import { useEffect, useRef, useState, type FormEvent } from 'react';
import { errorText } from '../../lib/native';

export interface NewFolderFormProps {
  onCreate(name: string): Promise<unknown>;
  onClose(): void;
}

export function NewFolderForm({ onCreate, onClose }: NewFolderFormProps) {
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    input.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed === '' || creating) return;
    setCreating(true);
    setError(null);
    try {
      await onCreate(trimmed);
      if (alive.current) onClose();
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setCreating(false);
    }
  };

  return (
    <form
      className="sidebar-folder-create"
      onSubmit={submit}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !creating) {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <input
        ref={input}
        className="sidebar-folder-create__input"
        aria-label="文件夹名称"
        placeholder="文件夹名称"
        value={name}
        readOnly={creating}
        onChange={(e) => setName(e.target.value)}
      />
      <div className="sidebar-folder-create__actions">
        <button type="button" className="text-btn" disabled={creating} onClick={onClose}>
          取消
        </button>
        <button type="submit" className="primary-btn" disabled={creating || name.trim() === ''}>
          {creating ? '创建中…' : '创建'}
        </button>
      </div>
      {error !== null && (
        <p className="sidebar-folder-create__error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}
