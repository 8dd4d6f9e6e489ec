import { useEffect, useRef, useState, type FormEvent } from 'react';
import { REFERENCE_STATUSES } from '../../lib/helpers';
import { Icon } from '../../lib/icons';
import { errorText } from '../../lib/native';
import type { Rule, SmartFolder } from '../../lib/types';
import {
  buildGroupEdits,
  defaultEditableRule,
  editableToRule,
  groupsFromSmartFolder,
  isNumericProperty,
  ruleProperties,
  ruleVocabulary,
  takesValue,
  type EditableRule,
  type EditorGroup,
  type GroupEditOut,
  type MatchMode,
  type RuleProperty,
} from './smartFolderModel';

export interface SmartFolderEditorProps {
  folder?: SmartFolder;
  onCreate(name: string, matchMode: MatchMode, rules: Rule[]): Promise<unknown>;
  onUpdate(folder: SmartFolder, name: string, groups: GroupEditOut[] | undefined): Promise<unknown>;
  onClose(): void;
}

const MAX_GROUPS = 16;
const MAX_ROWS = 50;

export function SmartFolderEditor({ folder, onCreate, onUpdate, onClose }: SmartFolderEditorProps) {
  const editing = folder !== undefined;
  const [name, setName] = useState(folder?.name ?? '');
  const [groups, setGroups] = useState<EditorGroup[]>(() => groupsFromSmartFolder(folder));
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nextId = useRef(groups.length + groups.reduce((n, g) => n + g.rows.length, 0) + 1);
  const nameField = useRef<HTMLInputElement>(null);
  const savingRef = useRef(false);

  useEffect(() => nameField.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (!savingRef.current) onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const change = (fn: (gs: EditorGroup[]) => EditorGroup[]) => {
    setGroups(fn);
    setDirty(true);
  };
  const newId = () => nextId.current++;
  const updateRow = (gi: number, ri: number, value: EditableRule) =>
    change((gs) =>
      gs.map((g, i) => (i !== gi ? g : { ...g, rows: g.rows.map((r, j) => (j !== ri ? r : { ...r, value, changed: true })) })),
    );

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      const trimmed = name.trim();
      if (trimmed === '') throw new Error('请输入规则文件夹名称');
      if (!editing) {
        const rules: Rule[] = [];
        for (const row of groups[0].rows) {
          const converted = row.value ? editableToRule(row.value) : { error: '请填写名称条件' };
          if ('error' in converted) throw new Error(converted.error);
          rules.push(converted.rule);
        }
        await onCreate(trimmed, groups[0].matchMode, rules);
      } else {
        let sent: GroupEditOut[] | undefined;
        if (dirty) {
          const built = buildGroupEdits(groups);
          if ('error' in built) throw new Error(built.error);
          sent = built.groups;
        }
        await onUpdate(folder, trimmed, sent);
      }
      onClose();
    } catch (err) {
      setError(err instanceof Error ? err.message : errorText(err));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const many = groups.length > 1;
  return (
    <div className="modal-backdrop">
      <form
        className="preferences-modal smart-folder-editor"
        role="dialog"
        aria-modal="true"
        aria-labelledby="smart-folder-editor-title"
        onSubmit={submit}
      >
        <div className="preferences-modal__head">
          <h2 id="smart-folder-editor-title">{editing ? '编辑规则文件夹' : '新建规则文件夹'}</h2>
          <button type="button" className="viewer-icon" aria-label="关闭" disabled={saving} onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="preferences-modal__body smart-folder-editor__body">
          <label className="smart-folder-editor__label">
            名称
            <input
              ref={nameField}
              className="library-inspector__input"
              required
              maxLength={100}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          {many && <p className="smart-folder-editor__help">素材须满足每个条件组。</p>}
          {groups.map((g, gi) => (
            <fieldset key={g.id} className="smart-folder-editor__group" disabled={saving}>
              {editing && <legend>{`条件组 ${gi + 1}`}</legend>}
              <div className="smart-folder-editor__group-head">
                <label className="smart-folder-editor__label">
                  匹配方式
                  <select
                    className="library-inspector__input"
                    value={g.matchMode}
                    onChange={(e) =>
                      change((gs) => gs.map((x, i) => (i !== gi ? x : { ...x, matchMode: e.target.value as MatchMode, matchChanged: true })))
                    }
                  >
                    <option value="AND">满足全部条件</option>
                    <option value="OR">满足任一条件</option>
                  </select>
                </label>
                {editing && (
                  <label className="smart-folder-editor__negated">
                    <input
                      type="checkbox"
                      checked={g.negated}
                      onChange={(e) =>
                        change((gs) => gs.map((x, i) => (i !== gi ? x : { ...x, negated: e.target.checked, negateChanged: true })))
                      }
                    />
                    取反
                  </label>
                )}
                {many && (
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={`删除条件组 ${gi + 1}`}
                    onClick={() => change((gs) => gs.filter((_, i) => i !== gi))}
                  >
                    <Icon name="trash" />
                  </button>
                )}
              </div>
              {g.rows.map((row, ri) => {
                const prefix = `${many ? `组 ${gi + 1} ` : ''}条件 ${ri + 1}`;
                const remove = (
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={`删除${prefix}`}
                    disabled={g.rows.length <= 1}
                    onClick={() => change((gs) => gs.map((x, i) => (i !== gi ? x : { ...x, rows: x.rows.filter((_, j) => j !== ri) })))}
                  >
                    <Icon name="close" />
                  </button>
                );
                if (row.value === null) {
                  const original = row.original;
                  return (
                    <div key={row.id} className="smart-folder-editor__rule is-preserved">
                      <div className="smart-folder-editor__preserved">
                        <strong>
                          {original?.property === 'rating' ? '旧版条件' : original?.property || '扩展条件'} ·{' '}
                          {original?.method || '自定义运算'}
                        </strong>
                        <span>沿用素材库中的原规则</span>
                      </div>
                      {remove}
                    </div>
                  );
                }
                const v = row.value;
                const def = ruleVocabulary[v.property];
                const numeric = isNumericProperty(v.property);
                const hasValue = takesValue(v.method);
                return (
                  <div key={row.id} className="smart-folder-editor__rule">
                    <select
                      className="library-inspector__input"
                      aria-label={`${prefix} 字段`}
                      value={v.property}
                      onChange={(e) => updateRow(gi, ri, defaultEditableRule(e.target.value as RuleProperty))}
                    >
                      {ruleProperties.map((p) => (
                        <option key={p} value={p}>
                          {ruleVocabulary[p].label}
                        </option>
                      ))}
                    </select>
                    <select
                      className="library-inspector__input"
                      aria-label={`${prefix} 运算`}
                      value={v.method}
                      onChange={(e) => updateRow(gi, ri, { ...v, method: e.target.value })}
                    >
                      {def.methods.map((m) => (
                        <option key={m.key} value={m.key}>
                          {m.label}
                        </option>
                      ))}
                    </select>
                    <span className="smart-folder-editor__operand">
                      {v.property === 'referenceStatus' ? (
                        <select
                          className="library-inspector__input"
                          aria-label={`${prefix} 数值`}
                          value={v.value}
                          onChange={(e) => updateRow(gi, ri, { ...v, value: e.target.value })}
                        >
                          <option value="" disabled>
                            选择参考状态
                          </option>
                          {REFERENCE_STATUSES.map((s) => (
                            <option key={s.value} value={s.value}>
                              {s.label}
                            </option>
                          ))}
                        </select>
                      ) : (
                        <input
                          className="library-inspector__input"
                          aria-label={`${prefix} 数值`}
                          type={numeric ? 'number' : 'text'}
                          min={numeric ? 0 : undefined}
                          step={numeric ? 'any' : undefined}
                          placeholder={hasValue && 'placeholder' in def ? def.placeholder : undefined}
                          disabled={!hasValue}
                          value={hasValue ? v.value : ''}
                          onChange={(e) => updateRow(gi, ri, { ...v, value: e.target.value })}
                        />
                      )}
                      {v.method === 'between' && (
                        <input
                          className="library-inspector__input"
                          aria-label={`${prefix} 最大值`}
                          type="number"
                          min={0}
                          step="any"
                          placeholder="最大值"
                          value={v.upper}
                          onChange={(e) => updateRow(gi, ri, { ...v, upper: e.target.value })}
                        />
                      )}
                      {v.property === 'fileSize' && (
                        <select
                          className="library-inspector__input"
                          aria-label={`${prefix} 单位`}
                          value={v.unit}
                          onChange={(e) => updateRow(gi, ri, { ...v, unit: e.target.value as 'kb' | 'mb' })}
                        >
                          <option value="kb">KB</option>
                          <option value="mb">MB</option>
                        </select>
                      )}
                    </span>
                    {remove}
                  </div>
                );
              })}
              <button
                type="button"
                className="ghost-btn"
                disabled={g.rows.length >= MAX_ROWS}
                onClick={() =>
                  change((gs) =>
                    gs.map((x, i) =>
                      i !== gi ? x : { ...x, rows: [...x.rows, { id: newId(), value: defaultEditableRule(), changed: false }] },
                    ),
                  )
                }
              >
                <Icon name="plus" /> 添加条件
              </button>
            </fieldset>
          ))}
          {editing && (
            <button
              type="button"
              className="ghost-btn"
              disabled={saving || groups.length >= MAX_GROUPS}
              onClick={() =>
                change((gs) => [
                  ...gs,
                  {
                    id: newId(),
                    matchMode: 'AND',
                    negated: false,
                    matchChanged: false,
                    negateChanged: false,
                    rows: [{ id: newId(), value: defaultEditableRule(), changed: false }],
                  },
                ])
              }
            >
              <Icon name="plus" /> 添加条件组
            </button>
          )}
          {error !== null && (
            <p className="smart-folder-editor__error" role="alert">
              {error}
            </p>
          )}
        </div>
        <div className="preferences-modal__footer">
          <button type="button" className="ghost-btn" disabled={saving} onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary-btn" disabled={saving}>
            {saving ? '正在保存…' : editing ? '保存更改' : '创建规则文件夹'}
          </button>
        </div>
      </form>
    </div>
  );
}
