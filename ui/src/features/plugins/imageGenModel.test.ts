import { describe, expect, test, vi } from 'vitest';
import { badge, canGenerate, generatorLabel, readGenerators, runGeneration, watchGenerators, type GeneratorListing } from './imageGenModel';
import { ImageGenRegistry, type ImageGenerator } from './registry';

const gen = (id: string, generate: ImageGenerator['generate'] = () => ({})): ImageGenerator => ({
  id,
  name: id.toUpperCase(),
  version: '2.1',
  generate,
});

function registryWith(...ids: string[]) {
  const target = new EventTarget();
  const registry = new ImageGenRegistry(target);
  for (const id of ids) registry.register(gen(id));
  return { target, registry };
}

describe('generator listing', () => {
  test.each([
    { ids: [], held: null, selected: null },
    { ids: ['a', 'b'], held: null, selected: 'a' },
    { ids: ['a', 'b'], held: 'b', selected: 'b' },
    { ids: ['a', 'b'], held: 'gone', selected: 'a' },
    { ids: [], held: 'gone', selected: null },
  ])('$ids holding $held selects $selected', ({ ids, held, selected }) => {
    const { registry } = registryWith(...ids);
    const listing = readGenerators(registry, held);
    expect(listing.selected).toBe(selected);
    expect(listing.generators.map((g) => g.id)).toEqual(ids);
  });

  test('follows registrations until unsubscribed, keeping a still-listed selection', () => {
    const { target, registry } = registryWith('a');
    let state: GeneratorListing = readGenerators(registry, null);
    const stop = watchGenerators(registry, target, (update) => (state = update(state)));

    registry.register(gen('b'));
    state = { ...state, selected: 'b' };
    registry.register(gen('c'));
    expect(state.generators.map((g) => g.id)).toEqual(['a', 'b', 'c']);
    expect(state.selected).toBe('b');

    registry.unregister('b');
    expect(state.generators.map((g) => g.id)).toEqual(['a', 'c']);
    expect(state.selected).toBe('a');

    stop();
    registry.register(gen('d'));
    expect(state.generators.map((g) => g.id)).toEqual(['a', 'c']);
  });

  test.each([
    { count: 0, text: '插件接口', ready: false },
    { count: 1, text: '1 个插件', ready: true },
    { count: 3, text: '3 个插件', ready: true },
  ])('badge for $count generators reads $text', ({ count, text, ready }) => {
    expect(badge(count)).toEqual({ text, ready });
  });

  test('a generator shows as its name and version', () => {
    expect(generatorLabel(gen('flux'))).toBe('FLUX v2.1');
  });
});

describe('running a generator', () => {
  test.each([
    { selected: 'a', prompt: 'sky', running: false, can: true },
    { selected: 'a', prompt: '  \t\n ', running: false, can: false },
    { selected: 'a', prompt: '', running: false, can: false },
    { selected: null, prompt: 'sky', running: false, can: false },
    { selected: 'a', prompt: 'sky', running: true, can: false },
  ])('selected $selected, prompt $prompt, running $running: can generate $can', ({ selected, prompt, running, can }) => {
    expect(canGenerate(selected, prompt, running)).toBe(can);
  });

  test.each([
    { itemId: 'item-7', referenceItemIds: ['item-7'] },
    { itemId: null, referenceItemIds: [] },
  ])('sends the trimmed prompt, the fixed size and the shown item $itemId', async ({ itemId, referenceItemIds }) => {
    const generate = vi.fn(() => ({ dataUrl: 'data:image/png;base64,AA' }));
    const registry = new ImageGenRegistry(new EventTarget());
    registry.register(gen('a', generate));
    const outcome = await runGeneration(registry, 'a', '  black and white  ', itemId);
    expect(generate).toHaveBeenCalledWith({ prompt: 'black and white', width: 1024, height: 1024, referenceItemIds });
    expect(outcome).toEqual({
      result: { prompt: 'black and white', dataUrl: 'data:image/png;base64,AA', filePath: null },
    });
  });

  const boom = new Error('模型不可用');
  test.each<{ name: string; generate: ImageGenerator['generate']; outcome: unknown }>([
    { name: 'an empty answer', generate: () => ({}), outcome: { result: { prompt: 'p', dataUrl: null, filePath: null } } },
    { name: 'a promised file path', generate: async () => ({ filePath: '/tmp/out.png' }), outcome: { result: { prompt: 'p', dataUrl: null, filePath: '/tmp/out.png' } } },
    { name: 'no answer at all', generate: () => undefined as never, outcome: { result: { prompt: 'p', dataUrl: null, filePath: null } } },
    { name: 'members that are not text', generate: () => ({ dataUrl: 5, filePath: {} }) as never, outcome: { result: { prompt: 'p', dataUrl: null, filePath: null } } },
    { name: 'a thrown error', generate: () => { throw boom; }, outcome: { error: '模型不可用' } },
    { name: 'a rejection', generate: () => Promise.reject(boom), outcome: { error: '模型不可用' } },
    { name: 'a rejection with a plain value', generate: () => Promise.reject('配额已用完'), outcome: { error: '配额已用完' } },
  ])('$name', async ({ generate, outcome }) => {
    const registry = new ImageGenRegistry(new EventTarget());
    registry.register(gen('a', generate));
    await expect(runGeneration(registry, 'a', 'p', 'item')).resolves.toEqual(outcome);
  });

  test.each([
    { selected: 'a', prompt: '   ' },
    { selected: null, prompt: 'sky' },
    { selected: 'unregistered', prompt: 'sky' },
  ])('does not run with selection $selected and prompt $prompt', async ({ selected, prompt }) => {
    const generate = vi.fn(() => ({}));
    const registry = new ImageGenRegistry(new EventTarget());
    registry.register(gen('a', generate));
    await expect(runGeneration(registry, selected, prompt, 'item')).resolves.toBeNull();
    expect(generate).not.toHaveBeenCalled();
  });
});
