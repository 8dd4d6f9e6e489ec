import { describe, expect, test } from 'vitest';
import { captureStatus } from './model';

describe('capture panel status', () => {
  test.each([
    ['before the first answer', null, { online: false, state: '正在检查本机采集', library: '未打开素材库' }],
    [
      'no service but a library',
      { port: 0, library: '/x/Photos.library', extensionDir: null },
      { online: false, state: '本机采集暂不可用', library: 'Photos.library' },
    ],
    [
      'listening, path ending in a separator',
      { port: 47821, library: 'C:\\libs\\Art.library\\', extensionDir: null },
      { online: true, state: '可自动连接', library: 'Art.library' },
    ],
    ['listening without a library', { port: 47830, library: null, extensionDir: '/e' }, { online: true, state: '可自动连接', library: '未打开素材库' }],
  ])('%s', (_name, info, expected) => {
    expect(captureStatus(info)).toEqual(expected);
  });
});
