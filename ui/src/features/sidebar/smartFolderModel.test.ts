import { describe, expect, test } from 'vitest';
import {
  buildGroupEdits,
  defaultEditableRule,
  editableToRule,
  groupsFromSmartFolder,
  ruleToEditable,
  type EditableRule,
} from './smartFolderModel';
import type { SmartFolder } from '../../lib/types';

const editable = (over: Partial<EditableRule>): EditableRule => ({ ...defaultEditableRule(over.property), ...over });

describe('editableToRule', () => {
  test.each([
    [editable({ value: '  cat ' }), { rule: { property: 'name', method: 'contain', value: 'cat' } }],
    [editable({ value: '' }), { error: '请填写名称条件' }],
    [editable({ method: 'empty' }), { rule: { property: 'name', method: 'empty', value: '' } }],
    [
      editable({ property: 'tags', method: 'union', value: 'a, b，a , ,' }),
      { rule: { property: 'tags', method: 'union', value: ['a', 'b'] } },
    ],
    [editable({ property: 'tags', method: 'union', value: ' ,， ' }), { error: '请填写至少一个标签' }],
    [editable({ property: 'type', method: 'equal', value: ' ..PNG' }), { rule: { property: 'type', method: 'equal', value: '.png' } }],
    [
      editable({ property: 'referenceStatus', method: 'equal', value: 'candidate' }),
      { rule: { property: 'tags', method: 'union', value: ['Kavix/参考状态/候选'] } },
    ],
    [
      editable({ property: 'referenceStatus', method: 'unequal', value: 'selected' }),
      { rule: { property: 'tags', method: 'identity', value: ['Kavix/参考状态/已选用'] } },
    ],
    [editable({ property: 'referenceStatus', method: 'equal', value: 'x' }), { error: '请选择参考状态' }],
    [editable({ property: 'width', method: '>=', value: '-1' }), { error: '请输入有效的非负数值' }],
    [editable({ property: 'width', method: 'between', value: '5', upper: '5' }), { rule: { property: 'width', method: 'between', value: [5, 5] } }],
    [editable({ property: 'width', method: 'between', value: '5', upper: '4' }), { error: '区间最大值须大于或等于最小值' }],
    [editable({ property: 'width', method: 'between', value: '5', upper: ' ' }), { error: '区间最大值须大于或等于最小值' }],
    [
      editable({ property: 'fileSize', method: '<', value: '2', unit: 'kb' }),
      { rule: { property: 'fileSize', method: '<', value: 2, unit: 'kb' } },
    ],
  ])('%o', (input, want) => {
    expect(editableToRule(input)).toEqual(want);
  });
});

describe('ruleToEditable', () => {
  test.each([
    [{ property: 'tags', method: 'identity', value: ['Kavix/参考状态/已选用'] }, editable({ property: 'referenceStatus', method: 'unequal', value: 'selected' })],
    [{ property: 'tags', method: 'equal', value: ['Kavix/参考状态/已选用'] }, editable({ property: 'tags', method: 'equal', value: 'Kavix/参考状态/已选用' })],
    [{ property: 'tags', method: 'union', value: ['a,b'] }, null],
    [{ property: 'rating', method: '>=', value: 3 }, null],
    [{ property: 'name', method: 'regex', value: 'a' }, null],
    [{ property: 'fileSize', method: '>=', value: 3 }, editable({ property: 'fileSize', method: '>=', value: '3', unit: 'mb' })],
    [{ property: 'fileSize', method: '>=', value: 3, unit: 'gb' }, null],
    [{ property: 'width', method: 'between', value: [3] }, null],
    [{ property: 'width', method: 'between', value: [9, 3] }, editable({ property: 'width', method: 'between', value: '9', upper: '3' })],
    [{ property: 'name', method: 'contain', value: 3 }, null],
  ])('%o', (rule, want) => {
    expect(ruleToEditable(rule)).toEqual(want);
  });
});

describe('buildGroupEdits', () => {
  const folder: SmartFolder = {
    id: 'S',
    name: 'S',
    modificationTime: 3,
    children: [],
    conditions: [
      {
        match: 'AND',
        rules: [
          { property: 'rating', method: '>=', value: 3 },
          { property: 'name', method: 'contain', value: 'a' },
        ],
      },
    ],
  };

  test('unchanged and preserved rows go back by position; a changed match mode alone is sent', () => {
    const groups = groupsFromSmartFolder(folder);
    groups[0] = { ...groups[0], matchMode: 'OR', matchChanged: true };
    expect(buildGroupEdits(groups)).toEqual({
      groups: [{ originalIndex: 0, matchMode: 'OR', rules: [{ originalIndex: 0 }, { originalIndex: 1 }] }],
    });
  });

  test('a changed row and a new group carry their rules; one bad row sends nothing', () => {
    const groups = groupsFromSmartFolder(folder);
    groups[0].rows[1] = { ...groups[0].rows[1], value: editable({ value: 'b' }), changed: true };
    groups.push({ ...groupsFromSmartFolder(undefined)[0], id: 9 });
    expect(buildGroupEdits(groups)).toEqual({ error: '请填写名称条件' });
    groups[1].rows[0] = { ...groups[1].rows[0], value: editable({ value: 'c' }) };
    expect(buildGroupEdits(groups)).toEqual({
      groups: [
        { originalIndex: 0, rules: [{ originalIndex: 0 }, { originalIndex: 1, rule: { property: 'name', method: 'contain', value: 'b' } }] },
        { matchMode: 'AND', negated: false, rules: [{ rule: { property: 'name', method: 'contain', value: 'c' } }] },
      ],
    });
  });
});
