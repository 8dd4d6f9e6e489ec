import { describe, expect, it } from 'vitest';
import { addPreset, parsePresets, PRESET_DUPLICATE_MESSAGE, PRESET_LIMIT_MESSAGE, readPresets, removePreset, savePresets, type FilterPreset } from './presets';

function memoryStorage(refuse = false) {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (refuse) throw new Error('quota');
      data.set(k, v);
    },
    removeItem: (k: string) => void data.delete(k),
  };
}

describe('parsePresets', () => {
  it.each<[string, string | null, FilterPreset[]]>([
    ['missing', null, []],
    ['invalid JSON', '{', []],
    ['not an array', '{"name":"a","query":""}', []],
    ['keeps valid entries and cleans their filters',
      JSON.stringify([{ name: 'a', query: 'q', filters: { color: 'red', tag: '', bogus: 'x', shape: 3 } }, { name: '  ', query: '' }, { name: 'b' }, 7, { name: 'c', query: '' }]),
      [{ name: 'a', query: 'q', filters: { color: 'red' } }, { name: 'c', query: '', filters: {} }]],
    ['legacy rating from its own key or from filters',
      JSON.stringify([{ name: 'a', query: '', legacyRating: '>=3' }, { name: 'b', query: '', filters: { rating: '5' } }, { name: 'c', query: '', filters: { rating: 5 } }]),
      [{ name: 'a', query: '', filters: {}, legacyRating: '>=3' }, { name: 'b', query: '', filters: {}, legacyRating: '5' }, { name: 'c', query: '', filters: {} }]],
  ])('%s', (_name, text, presets) => {
    expect(parsePresets(text)).toEqual(presets);
  });

  it('looks only at the first 100 elements', () => {
    const list = Array.from({ length: 150 }, (_, i) => (i % 2 === 0 ? { name: `p${i}`, query: '' } : null));
    const parsed = parsePresets(JSON.stringify(list));
    expect(parsed).toHaveLength(50);
    expect(parsed[parsed.length - 1].name).toBe('p98');
  });
});

describe('addPreset', () => {
  const existing: FilterPreset[] = [{ name: '红色', query: '', filters: { color: 'red' } }];
  it.each<[string, readonly FilterPreset[], string, { ok: boolean; message?: string | null }]>([
    ['blank name does nothing and says nothing', existing, '   ', { ok: false, message: null }],
    ['same name after trimming is refused', existing, ' 红色 ', { ok: false, message: PRESET_DUPLICATE_MESSAGE }],
    ['the 101st preset is refused', Array.from({ length: 100 }, (_, i) => ({ name: `p${i}`, query: '', filters: {} })), 'new', { ok: false, message: PRESET_LIMIT_MESSAGE }],
    ['a new name is appended', existing, ' 蓝 ', { ok: true }],
  ])('%s', (_name, presets, name, expected) => {
    const result = addPreset(presets, name, '  cat ', { tag: 'x' });
    expect(result.ok).toBe(expected.ok);
    if (result.ok) expect(result.presets[result.presets.length - 1]).toEqual({ name: '蓝', query: 'cat', filters: { tag: 'x' } });
    else expect(result.message).toBe(expected.message);
  });
  it('states the limit message exactly', () => {
    expect(PRESET_LIMIT_MESSAGE).toBe('最多保存 100 个筛选预设。');
  });
});

describe('stored presets', () => {
  it('round-trip per library and keep legacy conditions', () => {
    const storage = memoryStorage();
    const list: FilterPreset[] = [{ name: 'old', query: '', filters: {}, legacyRating: '4' }, { name: 'n', query: 'q', filters: { type: 'png' } }];
    expect(savePresets('/lib/A', list, storage)).toBe(true);
    expect(storage.data.has('kavix.filter-presets:/lib/A')).toBe(true);
    expect(readPresets('/lib/A', storage)).toEqual(list);
    expect(readPresets('/lib/B', storage)).toEqual([]);
    expect(removePreset([...list, { name: 'n', query: 'other', filters: {} }], 'n')).toEqual([list[0]]);
  });
  it('report a refused write', () => {
    expect(savePresets('/lib/A', [], memoryStorage(true))).toBe(false);
  });
});
