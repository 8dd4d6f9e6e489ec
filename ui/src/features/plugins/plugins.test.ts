import { describe, expect, test, vi } from 'vitest';
import { pluginSourceUrl, shouldLoad } from './loader';
import { ImageGenRegistry, PLUGINS_CHANGED, type ImageGenerator } from './registry';

const gen = (id: string, name = 'G'): ImageGenerator => ({ id, name, version: '1', generate: () => ({}) });

describe('image-generation registry', () => {
  test.each(['-x', 'a b', '', '插件'])('refuses the id %j', (id) => {
    const r = new ImageGenRegistry(new EventTarget());
    expect(() => r.register(gen(id))).toThrow(`非法的生图插件 id：${id}`);
  });

  test('refuses a generator without a name or generate()', () => {
    const r = new ImageGenRegistry(new EventTarget());
    expect(() => r.register(gen('a', ''))).toThrow('生图插件 a 缺少 name 或 generate()');
    expect(() => r.register({ id: 'b', name: 'B', version: '1' } as unknown as ImageGenerator)).toThrow(
      '生图插件 b 缺少 name 或 generate()',
    );
  });

  test('re-registering keeps the first place, and every change is announced', () => {
    const target = new EventTarget();
    const seen = vi.fn();
    target.addEventListener(PLUGINS_CHANGED, seen);
    const r = new ImageGenRegistry(target);
    const second = gen('A.b_c-1', 'second');
    r.register(gen('A.b_c-1', 'first'));
    r.register(gen('z'));
    r.register(second);
    r.unregister('never-registered');
    expect(r.list().map((g) => [g.id, g.name])).toEqual([
      ['A.b_c-1', 'second'],
      ['z', 'G'],
    ]);
    expect(r.get('A.b_c-1')).toBe(second);
    expect(seen).toHaveBeenCalledTimes(4);
  });
});

describe('plug-in scripts', () => {
  test('source URL drops empty segments and encodes each one', () => {
    expect(pluginSourceUrl('kavixplugin://localhost', 'my.plug', 'dist//a b.js')).toBe(
      'kavixplugin://localhost/my.plug/dist/a%20b.js',
    );
  });

  test.each([
    { capabilities: ['other', 'image-gen'], main: 'i.js', load: true },
    { capabilities: ['other'], main: 'i.js', load: false },
    { capabilities: ['image-gen'], main: '', load: false },
  ])('$capabilities with main $main loads: $load', ({ capabilities, main, load }) => {
    const info = { id: 'p', name: 'P', version: '1', description: '', author: '', main, capabilities, permissions: [] };
    expect(shouldLoad(info)).toBe(load);
  });
});
