import { describe, expect, test } from 'vitest';
import { WEB_URL_MESSAGE } from '../../lib/helpers';
import {
  canAddTag,
  decideSave,
  dropStalePairs,
  MIXED_STATUS,
  NAME_MESSAGE,
  parseInspectorWidth,
  savedValue,
  sharedStatus,
  statusPatch,
  tagCounts,
  type FieldTexts,
  type Record3,
  type SavedPairs,
} from './model';

const CANDIDATE = 'Kavix/参考状态/候选';
const SELECTED = 'Kavix/参考状态/已选用';
const REPLACE = 'Kavix/参考状态/待替换';

test('tags count over the shown items and mark the partial ones', () => {
  expect(tagCounts([{ tags: ['a', 'b', CANDIDATE] }, { tags: ['b', 'b'] }, { tags: ['c'] }])).toEqual([
    { tag: 'a', count: 1, partial: true },
    { tag: 'b', count: 2, partial: true },
    { tag: 'c', count: 1, partial: true },
  ]);
  expect(tagCounts([{ tags: ['x'] }, { tags: ['x'] }])).toEqual([{ tag: 'x', count: 2, partial: false }]);
});

test.each([
  [[[CANDIDATE], [CANDIDATE, 'x']], 'candidate'],
  [[[], ['x']], ''],
  [[[SELECTED, CANDIDATE]], 'candidate'],
  [[[CANDIDATE], [REPLACE]], MIXED_STATUS],
  [[[CANDIDATE], []], MIXED_STATUS],
])('shared status of %o', (tags, value) => {
  expect(sharedStatus(tags.map((t) => ({ tags: t })))).toBe(value);
});

test('a status choice removes all three and adds the chosen one', () => {
  expect(statusPatch('candidate')).toEqual({ removeTags: [CANDIDATE, SELECTED, REPLACE], addTags: [CANDIDATE] });
  expect(statusPatch('')).toEqual({ removeTags: [CANDIDATE, SELECTED, REPLACE], addTags: [] });
});

test.each([
  ['', false],
  ['   ', false],
  [` ${SELECTED} `, false],
  [' new ', true],
])('tag text %j may be added: %s', (text, ok) => expect(canAddTag(text)).toBe(ok));

test.each([
  [null, 258],
  ['', 258],
  ['0', 258],
  ['abc', 258],
  ['100', 220],
  ['999', 420],
  ['300', 300],
])('stored width %j gives %d', (text, width) => expect(parseInspectorWidth(text)).toBe(width));

describe('save rules of the item form', () => {
  const record: Record3 = { name: 'cat', annotation: 'note', url: 'https://a.org/x' };
  test.each<[string, FieldTexts, unknown]>([
    ['a name with spaces is sent trimmed', { name: '  dog  ' }, { type: 'send', patch: { name: 'dog' } }],
    ['a cleared name is refused', { name: '   ' }, { type: 'error', field: 'name', message: NAME_MESSAGE }],
    ['the annotation keeps its spaces', { annotation: ' note ' }, { type: 'send', patch: { annotation: ' note ' } }],
    ['only spaces around the name send nothing', { name: ' cat ' }, { type: 'nothing' }],
    ['an ftp address is refused', { url: 'ftp://a.org/x' }, { type: 'error', field: 'url', message: WEB_URL_MESSAGE }],
    ['an address without a host is refused', { url: 'http://' }, { type: 'error', field: 'url', message: WEB_URL_MESSAGE }],
    ['a capital scheme is sent as typed', { url: ' HTTPS://b.org/Y ' }, { type: 'send', patch: { url: 'HTTPS://b.org/Y' } }],
    ['an empty address clears it', { url: '  ' }, { type: 'send', patch: { url: '' } }],
    ['only changed fields go', { name: 'cat', annotation: 'n2' }, { type: 'send', patch: { annotation: 'n2' } }],
  ])('%s', (_name, pending, expected) => {
    const d = decideSave(record, {}, pending);
    if (d.type === 'send') expect({ type: d.type, patch: d.patch }).toEqual(expected);
    else expect(d).toEqual(expected);
  });

  test('the value just saved stays until the record changes, then the record wins', () => {
    const pairs: SavedPairs = { name: { before: 'cat', after: 'dog' } };
    expect(savedValue(record, pairs, 'name')).toBe('dog');
    // Typing the saved value again is no change.
    expect(decideSave(record, pairs, { name: 'dog' })).toEqual({ type: 'nothing' });
    const reloaded = { ...record, name: 'dog' };
    const kept = dropStalePairs(reloaded, pairs);
    expect(kept).toEqual({});
    expect(savedValue(reloaded, kept, 'name')).toBe('dog');
    const renamedElsewhere = { ...record, name: 'bird' };
    expect(savedValue(renamedElsewhere, dropStalePairs(renamedElsewhere, pairs), 'name')).toBe('bird');
  });
});
