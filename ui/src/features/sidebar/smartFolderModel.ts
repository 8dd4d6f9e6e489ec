// The smart-folder editor's vocabulary and the conversions between stored
// rules, what the editor shows, and what it sends. Stored rules the editor
// cannot show travel back by position only and stay as stored.
import { REFERENCE_STATUSES } from '../../lib/helpers';
import type { Rule, SmartFolder } from '../../lib/types';

export type MatchMode = 'AND' | 'OR';

interface MethodDef {
  key: string;
  label: string;
}
interface PropertyDef {
  label: string;
  methods: readonly MethodDef[];
  placeholder?: string;
}

const textMethods: readonly MethodDef[] = [
  { key: 'contain', label: '包含' },
  { key: 'uncontain', label: '不包含' },
  { key: 'equal', label: '等于' },
  { key: 'empty', label: '为空' },
  { key: 'not-empty', label: '不为空' },
];
const numberMethods: readonly MethodDef[] = [
  { key: '>=', label: '大于或等于' },
  { key: '<=', label: '小于或等于' },
  { key: '=', label: '等于' },
  { key: '>', label: '大于' },
  { key: '<', label: '小于' },
  { key: 'between', label: '区间' },
];

export const ruleVocabulary = {
  name: { label: '名称', methods: textMethods, placeholder: '素材名称' },
  type: {
    label: '文件格式',
    methods: [
      { key: 'equal', label: '等于' },
      { key: 'unequal', label: '不等于' },
    ],
    placeholder: '例如 png',
  },
  tags: {
    label: '标签',
    methods: [
      { key: 'union', label: '包含任一' },
      { key: 'intersection', label: '包含全部' },
      { key: 'equal', label: '等于' },
      { key: 'identity', label: '不包含' },
      { key: 'empty', label: '为空' },
      { key: 'not-empty', label: '不为空' },
    ],
    placeholder: '标签用逗号分隔',
  },
  annotation: { label: '注释', methods: textMethods, placeholder: '注释文字' },
  url: { label: '来源链接', methods: textMethods, placeholder: '域名或链接片段' },
  folderName: { label: '所在文件夹名称', methods: textMethods, placeholder: '文件夹名称' },
  referenceStatus: {
    label: '参考状态',
    methods: [
      { key: 'equal', label: '等于' },
      { key: 'unequal', label: '不等于' },
    ],
  },
  width: { label: '宽度（像素）', methods: numberMethods, placeholder: '像素' },
  height: { label: '高度（像素）', methods: numberMethods, placeholder: '像素' },
  fileSize: { label: '文件大小', methods: numberMethods, placeholder: '数值' },
} as const satisfies Record<string, PropertyDef>;

export type RuleProperty = keyof typeof ruleVocabulary;
export const ruleProperties = Object.keys(ruleVocabulary) as RuleProperty[];

export const takesValue = (method: string) => method !== 'empty' && method !== 'not-empty';
export const isNumericProperty = (p: string) => p === 'width' || p === 'height' || p === 'fileSize';
const isProperty = (p: string): p is RuleProperty => Object.prototype.hasOwnProperty.call(ruleVocabulary, p);

export interface EditableRule {
  property: RuleProperty;
  method: string;
  value: string;
  upper: string;
  unit: 'kb' | 'mb';
}

export function defaultEditableRule(property: RuleProperty = 'name'): EditableRule {
  return { property, method: ruleVocabulary[property].methods[0].key, value: '', upper: '', unit: 'mb' };
}

const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : [v]);

function numberText(v: unknown): string | null {
  if (typeof v === 'number') return Number.isFinite(v) && v >= 0 ? String(v) : null;
  if (typeof v === 'string') {
    if (v.trim() === '') return null;
    const n = Number(v);
    return Number.isFinite(n) && n >= 0 ? v : null;
  }
  return null;
}

/** The editable form of a stored rule; null keeps the row as a preserved one. */
export function ruleToEditable(rule: Rule): EditableRule | null {
  if (!isProperty(rule.property)) return null;
  const def: PropertyDef = ruleVocabulary[rule.property];
  if (!def.methods.some((m) => m.key === rule.method)) return null;
  const out: EditableRule = { ...defaultEditableRule(rule.property), method: rule.method };
  if (!takesValue(rule.method)) return out;
  if (isNumericProperty(rule.property)) {
    if (rule.property === 'fileSize' && rule.unit !== undefined && rule.unit !== 'kb' && rule.unit !== 'mb') return null;
    const between = rule.method === 'between';
    const kept = asList(rule.value).slice(0, between ? 2 : 1);
    if (kept.length < (between ? 2 : 1)) return null;
    const texts = kept.map(numberText);
    if (texts.some((t) => t === null)) return null;
    return { ...out, value: texts[0]!, upper: between ? texts[1]! : '', unit: rule.unit === 'kb' ? 'kb' : 'mb' };
  }
  if (rule.property === 'tags') {
    const list = asList(rule.value);
    if (list.some((t) => typeof t !== 'string' || t.includes(',') || t.includes('，'))) return null;
    const tags = list as string[];
    if (tags.length === 1 && (rule.method === 'union' || rule.method === 'identity')) {
      const status = REFERENCE_STATUSES.find((s) => s.tag === tags[0]);
      if (status) {
        return {
          ...defaultEditableRule('referenceStatus'),
          method: rule.method === 'union' ? 'equal' : 'unequal',
          value: status.value,
        };
      }
    }
    return { ...out, value: tags.join(', ') };
  }
  return typeof rule.value === 'string' ? { ...out, value: rule.value } : null;
}

export function splitTags(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(/[,，]/)) {
    const tag = piece.trim();
    if (tag !== '' && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export type Converted = { rule: Rule } | { error: string };

/** The rule sent for an editable rule, or the page's message. */
export function editableToRule(e: EditableRule): Converted {
  const label = ruleVocabulary[e.property].label;
  if (!takesValue(e.method)) {
    const property = e.property === 'referenceStatus' ? 'tags' : e.property;
    return { rule: { property, method: e.method, value: '' } };
  }
  const text = e.value.trim();
  if (text === '') return { error: `请填写${label}条件` };
  if (e.property === 'referenceStatus') {
    const status = REFERENCE_STATUSES.find((s) => s.value === text);
    if (!status) return { error: '请选择参考状态' };
    return { rule: { property: 'tags', method: e.method === 'equal' ? 'union' : 'identity', value: [status.tag] } };
  }
  if (e.property === 'tags') {
    const tags = splitTags(text);
    if (tags.length === 0) return { error: '请填写至少一个标签' };
    return { rule: { property: 'tags', method: e.method, value: tags } };
  }
  if (isNumericProperty(e.property)) {
    const lower = Number(text);
    if (!Number.isFinite(lower) || lower < 0) return { error: '请输入有效的非负数值' };
    let value: number | number[] = lower;
    if (e.method === 'between') {
      const upperText = e.upper.trim();
      const upper = Number(upperText);
      if (upperText === '' || !Number.isFinite(upper) || upper < lower) return { error: '区间最大值须大于或等于最小值' };
      value = [lower, upper];
    }
    const rule: Rule = { property: e.property, method: e.method, value };
    if (e.property === 'fileSize') rule.unit = e.unit;
    return { rule };
  }
  if (e.property === 'type') {
    return { rule: { property: 'type', method: e.method, value: text.replace(/^\./, '').toLowerCase() } };
  }
  return { rule: { property: e.property, method: e.method, value: text } };
}

export interface EditorRow {
  id: number;
  originalIndex?: number;
  original?: Rule;
  value: EditableRule | null;
  changed: boolean;
}

export interface EditorGroup {
  id: number;
  originalIndex?: number;
  matchMode: MatchMode;
  negated: boolean;
  matchChanged: boolean;
  negateChanged: boolean;
  rows: EditorRow[];
}

/** The editor's groups for a folder, or for a new one. */
export function groupsFromSmartFolder(folder: SmartFolder | undefined): EditorGroup[] {
  const conditions = folder?.conditions ?? [];
  if (conditions.length === 0) {
    return [
      {
        id: 0,
        matchMode: 'AND',
        negated: false,
        matchChanged: false,
        negateChanged: false,
        rows: [{ id: 1, value: defaultEditableRule(), changed: false }],
      },
    ];
  }
  let next = 0;
  return conditions.map((c, gi) => ({
    id: next++,
    originalIndex: gi,
    matchMode: c.match === 'OR' ? 'OR' : 'AND',
    negated: c.boolean === 'FALSE',
    matchChanged: false,
    negateChanged: false,
    rows: (c.rules ?? []).map((r, ri) => ({ id: next++, originalIndex: ri, original: r, value: ruleToEditable(r), changed: false })),
  }));
}

export interface RuleEditOut {
  originalIndex?: number;
  rule?: Rule;
}
export interface GroupEditOut {
  originalIndex?: number;
  matchMode?: MatchMode;
  negated?: boolean;
  rules: RuleEditOut[];
}

/** The groups of an edit, each row by position unless new or changed; or the first message. */
export function buildGroupEdits(groups: readonly EditorGroup[]): { groups: GroupEditOut[] } | { error: string } {
  const out: GroupEditOut[] = [];
  for (const g of groups) {
    const isNew = g.originalIndex === undefined;
    const edit: GroupEditOut = { rules: [] };
    if (!isNew) edit.originalIndex = g.originalIndex;
    if (isNew || g.matchChanged) edit.matchMode = g.matchMode;
    if (isNew || g.negateChanged) edit.negated = g.negated;
    for (const row of g.rows) {
      const r: RuleEditOut = {};
      if (row.originalIndex !== undefined) r.originalIndex = row.originalIndex;
      if (row.value !== null && (row.originalIndex === undefined || row.changed)) {
        const converted = editableToRule(row.value);
        if ('error' in converted) return { error: converted.error };
        r.rule = converted.rule;
      }
      edit.rules.push(r);
    }
    out.push(edit);
  }
  return { groups: out };
}
