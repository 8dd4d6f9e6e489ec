// The inspector's sections for the shown items; shared by the workspace's
// inspector and the viewer's information panel.
import { useEffect, useState, type KeyboardEvent } from 'react';
import type { ItemPatch } from '../../lib/commands';
import { formatBytes, formatCount, formatDateTime, formatDuration, normalizeWebUrl, openWebUrl, REFERENCE_STATUSES } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import type { ItemListEntry } from '../../lib/types';
import {
  canAddTag,
  decideSave,
  dropStalePairs,
  FIELDS,
  MIXED_STATUS,
  NOT_SAVED_MESSAGE,
  savedValue,
  sharedStatus,
  statusPatch,
  tagCounts,
  type Field,
  type FieldTexts,
  type Record3,
  type SavedPairs,
} from './model';

export interface FileDetails {
  fileName: string | null;
  filePath: string | null;
}

export interface InspectorBodyProps {
  items: readonly ItemListEntry[];
  folderNames: ReadonlyMap<string, string>;
  writing: boolean;
  onPatch(patch: ItemPatch): Promise<boolean>;
  fileDetails?: FileDetails;
}

const firstNonZero = (...v: (number | null | undefined)[]) => v.find((x) => typeof x === 'number' && x !== 0) ?? 0;
const LINK_MESSAGE = '无法在默认浏览器打开此链接';

export function FileFacts({ item, details }: { item: ItemListEntry; details?: FileDetails }) {
  const rows: [string, string, string?][] = [
    ['格式', item.ext ? item.ext.toUpperCase() : '—'],
    ['大小', formatBytes(item.size)],
    ['尺寸', item.width > 0 && item.height > 0 ? `${item.width} × ${item.height}` : '—'],
  ];
  if (typeof item.duration === 'number' && item.duration !== 0) rows.push(['时长', formatDuration(item.duration)]);
  if (details) {
    rows.push(['添加日期', formatDateTime(item.modificationTime)]);
    rows.push(['创建日期', formatDateTime(item.btime)]);
    rows.push(['修改日期', formatDateTime(firstNonZero(item.mtime, item.lastModified))]);
    if (details.fileName) rows.push(['文件名', details.fileName, details.filePath ?? details.fileName]);
  } else {
    rows.push(['修改', formatDateTime(firstNonZero(item.mtime, item.lastModified, item.modificationTime))]);
  }
  return (
    <section className="inspector-section">
      <h3>文件信息</h3>
      <dl className="inspector-facts">
        {rows.map(([term, value, tip]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd title={tip}>{value}</dd>
          </div>
        ))}
        {details && (
          <div>
            <dt>条目 ID</dt>
            <dd className="is-mono">{item.id}</dd>
          </div>
        )}
      </dl>
    </section>
  );
}

function ItemForm({ item, writing, onPatch }: { item: ItemListEntry; writing: boolean; onPatch(p: ItemPatch): Promise<boolean> }) {
  const record: Record3 = { name: item.name, annotation: item.annotation, url: item.url };
  const [pending, setPending] = useState<FieldTexts>({});
  const [pairs, setPairs] = useState<SavedPairs>({});
  const [error, setError] = useState<{ field?: Field; message: string } | null>(null);

  useEffect(() => {
    setPairs((p) => dropStalePairs({ name: item.name, annotation: item.annotation, url: item.url }, p));
  }, [item.name, item.annotation, item.url]);

  const saved = (f: Field) => savedValue(record, pairs, f);
  const shown = (f: Field) => pending[f] ?? saved(f);
  const dirty = FIELDS.some((f) => shown(f) !== saved(f));
  const type = (f: Field, text: string) => {
    setPending((p) => ({ ...p, [f]: text }));
    setError(null);
  };

  const save = async () => {
    if (writing || !dirty) return;
    const decision = decideSave(record, pairs, pending);
    if (decision.type === 'error') return setError({ field: decision.field, message: decision.message });
    if (decision.type === 'nothing') return setPending({});
    const before = { ...record };
    const ok = await onPatch(decision.patch).catch(() => false);
    if (!ok) return setError({ message: NOT_SAVED_MESSAGE });
    setPairs((p) => {
      const next = { ...p };
      for (const f of FIELDS) if (decision.sent[f] !== undefined) next[f] = { before: before[f], after: decision.sent[f]! };
      return next;
    });
    setPending({});
    setError(null);
  };

  const onKey = (e: KeyboardEvent<HTMLElement>, multiline: boolean) => {
    if (e.nativeEvent.isComposing || writing || e.repeat) return;
    if (e.key === 'Escape' && dirty) {
      e.preventDefault();
      e.stopPropagation();
      setPending({});
      setError(null);
    } else if (e.key === 'Enter' && (!multiline || e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      e.stopPropagation();
      void save();
    }
  };

  const open = (url: string) =>
    openWebUrl(url).then(
      () => setError((e) => (e?.message === LINK_MESSAGE ? null : e)),
      () => setError({ message: LINK_MESSAGE }),
    );
  const savedUrl = normalizeWebUrl(saved('url'));
  const source = item.sourceImageUrl ? normalizeWebUrl(item.sourceImageUrl) : null;

  return (
    <form
      className="inspector-form"
      aria-label="素材资料"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <input
        className="inspector-name"
        aria-label="名称"
        placeholder="素材名称"
        value={shown('name')}
        readOnly={writing}
        aria-invalid={error?.field === 'name'}
        onChange={(e) => type('name', e.target.value)}
        onKeyDown={(e) => onKey(e, false)}
      />
      <textarea
        aria-label="注释"
        placeholder="添加注释"
        rows={2}
        value={shown('annotation')}
        readOnly={writing}
        onChange={(e) => type('annotation', e.target.value)}
        onKeyDown={(e) => onKey(e, true)}
      />
      <div className="inspector-source">
        <input
          aria-label="来源地址"
          placeholder="https://"
          inputMode="url"
          spellCheck={false}
          title={saved('url')}
          value={shown('url')}
          readOnly={writing}
          aria-invalid={error?.field === 'url'}
          onChange={(e) => type('url', e.target.value)}
          onKeyDown={(e) => onKey(e, false)}
        />
        {savedUrl !== null && (
          <button
            type="button"
            className="viewer-icon"
            title="打开来源地址"
            aria-label="打开来源地址"
            disabled={shown('url') !== saved('url')}
            onClick={() => void open(savedUrl)}
          >
            <Icon name="external" />
          </button>
        )}
      </div>
      {source !== null && source !== savedUrl && (
        <button type="button" className="text-btn" title={source} onClick={() => void open(source)}>
          打开原图链接
        </button>
      )}
      {error !== null && (
        <p className="inspector-error" role="alert">
          {error.message}
        </p>
      )}
      {dirty && (
        <button type="submit" className="primary-btn" disabled={writing}>
          保存更改
        </button>
      )}
    </form>
  );
}

function TagSection({ items, writing, onPatch }: { items: readonly ItemListEntry[]; writing: boolean; onPatch(p: ItemPatch): Promise<boolean> }) {
  const [text, setText] = useState('');
  const tags = tagCounts(items);
  const add = async () => {
    const t = text.trim();
    if (writing || !canAddTag(t)) return;
    if (await onPatch({ addTags: [t] }).catch(() => false)) setText('');
  };
  return (
    <section className="inspector-section">
      <h3>标签</h3>
      <ul className="inspector-tags">
        {tags.map(({ tag, count, partial }) => (
          <li key={tag} className={partial ? 'inspector-tag is-partial' : 'inspector-tag'} title={`${count} 项使用此标签`}>
            <span>{tag}</span>
            {partial && <span className="inspector-tag__count">{count}</span>}
            <button type="button" aria-label={`移除标签 ${tag}`} disabled={writing} onClick={() => void onPatch({ removeTags: [tag] }).catch(() => false)}>
              <Icon name="close" size={12} />
            </button>
          </li>
        ))}
      </ul>
      <form
        className="inspector-tag-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input aria-label="新标签" placeholder="添加标签" value={text} disabled={writing} onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="ghost-btn" aria-label="添加标签" disabled={writing || !canAddTag(text)}>
          <Icon name="plus" size={14} />
        </button>
      </form>
    </section>
  );
}

function FolderSection({ item, folderNames, writing, onPatch }: { item: ItemListEntry; folderNames: ReadonlyMap<string, string>; writing: boolean; onPatch(p: ItemPatch): Promise<boolean> }) {
  const others = [...folderNames].filter(([id]) => !item.folders.includes(id));
  return (
    <section className="inspector-section">
      <h3>文件夹</h3>
      <ul className="inspector-folders">
        {item.folders.map((id) => {
          const name = folderNames.get(id) ?? id;
          return (
            <li key={id}>
              <span>{name}</span>
              <button type="button" aria-label={`移出文件夹 ${name}`} disabled={writing} onClick={() => void onPatch({ removeFolders: [id] }).catch(() => false)}>
                <Icon name="close" size={12} />
              </button>
            </li>
          );
        })}
      </ul>
      {others.length > 0 ? (
        <select
          className="select"
          aria-label="添加到文件夹"
          value=""
          disabled={writing}
          onChange={(e) => e.target.value !== '' && void onPatch({ addFolders: [e.target.value] }).catch(() => false)}
        >
          <option value="">＋ 添加到文件夹</option>
          {others.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
      ) : (
        item.folders.length === 0 && <p className="inspector-caption">未分类</p>
      )}
    </section>
  );
}

function StatusSection({ items, writing, onPatch }: { items: readonly ItemListEntry[]; writing: boolean; onPatch(p: ItemPatch): Promise<boolean> }) {
  const value = sharedStatus(items);
  return (
    <section className="inspector-section">
      <h3>参考状态</h3>
      <select
        className="select"
        aria-label="参考状态"
        value={value}
        disabled={writing}
        onChange={(e) => e.target.value !== MIXED_STATUS && void onPatch(statusPatch(e.target.value)).catch(() => false)}
      >
        <option value="">未设置</option>
        {REFERENCE_STATUSES.map((s) => (
          <option key={s.value} value={s.value}>
            {s.label}
          </option>
        ))}
        {value === MIXED_STATUS && (
          <option value={MIXED_STATUS} disabled>
            所选素材状态不同
          </option>
        )}
      </select>
    </section>
  );
}

export function InspectorBody(props: InspectorBodyProps) {
  const { items, writing, onPatch } = props;
  if (items.length === 0) return <p className="inspector-empty">选择素材以查看详情</p>;
  const one = items.length === 1 ? items[0] : null;
  return (
    <div className="inspector-body">
      {one ? (
        <ItemForm key={one.id} item={one} writing={writing} onPatch={onPatch} />
      ) : (
        <h3 className="inspector-count">已选 {formatCount(items.length)} 项</h3>
      )}
      <TagSection items={items} writing={writing} onPatch={onPatch} />
      {one && <FolderSection item={one} folderNames={props.folderNames} writing={writing} onPatch={onPatch} />}
      <StatusSection items={items} writing={writing} onPatch={onPatch} />
      {one && <FileFacts item={one} details={props.fileDetails} />}
    </div>
  );
}
