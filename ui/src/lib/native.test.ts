import { afterEach, describe, expect, test } from 'vitest';
import { createFolder, listItems } from './commands';
import { errorText, invoke, pickLibraryFolder, revealPaths } from './native';

type Sent = { cmd: string; args: unknown };

function bridge(answer: (cmd: string) => unknown): Sent[] {
  const sent: Sent[] = [];
  (globalThis as { window?: unknown }).window = {
    __KAVIX_INVOKE__: (cmd: string, args: unknown) => {
      // The shell receives JSON text: what survives serialisation is what is sent.
      sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const a = answer(cmd);
      return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a);
    },
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('command client', () => {
  test('undefined keys are left out and null keys are sent', async () => {
    const sent = bridge(() => null);
    await invoke('x', { a: undefined, b: null, c: 0 });
    expect(sent[0].args).toEqual({ b: null, c: 0 });
    expect(Object.keys(sent[0].args as object)).toEqual(['b', 'c']);
  });

  test('create_folder never carries a parent id', async () => {
    const sent = bridge(() => ({ id: 'F', name: 'n' }));
    await createFolder('n', '/r.library');
    expect(sent[0]).toEqual({ cmd: 'create_folder', args: { name: 'n', expectedRoot: '/r.library' } });
  });

  test('list_items without parameters sends an empty object', async () => {
    const sent = bridge(() => []);
    await listItems(undefined, '/r');
    expect(sent[0].args).toEqual({ params: {}, expectedRoot: '/r' });
  });

  test('a rejected command reaches the caller as its message unchanged', async () => {
    bridge(() => new Error('素材库已切换，请重新选择条目'));
    const e = await invoke('list_items').catch((x) => x);
    expect(errorText(e)).toBe('素材库已切换，请重新选择条目');
  });

  test('without the bridge every call rejects', async () => {
    await expect(invoke('protocol_base')).rejects.toBe('Kavix 运行环境不可用');
  });

  test.each([
    [null, null],
    [['/a', '/b'], null],
    [42, null],
    ['/x/lib.library', '/x/lib.library'],
  ])('a folder dialog answering %j gives %j', async (answer, want) => {
    const sent = bridge(() => answer);
    expect(await pickLibraryFolder()).toBe(want);
    expect(sent[0]).toEqual({
      cmd: 'shell:dialog.open',
      args: { directory: true, multiple: false, title: '选择素材库目录（以 .library 结尾）' },
    });
  });

  test('a single path to reveal is sent as a list of one', async () => {
    const sent = bridge(() => null);
    await revealPaths('/a/b');
    expect(sent[0].args).toEqual({ paths: ['/a/b'] });
  });
});
