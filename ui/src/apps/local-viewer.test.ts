import { describe, expect, test } from 'vitest';
import { collectedNotice, duplicateQuestionText, readCollectAnswer } from './local-viewer-model';

describe('local viewer', () => {
  test.each([
    ['similar with a name', { id: 'a', name: 'Cat', reason: 'similar' }, '画面与已有素材相似。库中素材「Cat」。'],
    ['bytes', { id: 'a', name: 'Cat', reason: 'bytes' }, '已有相同的图片。库中素材「Cat」。'],
    ['source without a name', { id: 'a', name: '', reason: 'source' }, '已有相同的图片。'],
  ])('duplicate question: %s', (_n, conflict, text) => {
    expect(duplicateQuestionText(conflict)).toBe(text);
  });

  test.each([
    ['/home/u/Art.library', '已收录到「Art.library」'],
    ['C:\\x\\Art.library\\', '已收录到「Art.library」'],
  ])('notice for %s', (root, text) => {
    expect(collectedNotice(root)).toBe(text);
  });

  test('collect answers', () => {
    expect(readCollectAnswer({ id: 'i', name: 'n', libraryRoot: '/r' })).toEqual({ kind: 'item', id: 'i', name: 'n', libraryRoot: '/r' });
    expect(readCollectAnswer({ conflict: { id: 'c', name: 'x', reason: 'bytes' } })).toEqual({
      kind: 'conflict',
      conflict: { id: 'c', name: 'x', reason: 'bytes' },
    });
    expect(readCollectAnswer(null)).toBeNull();
  });
});
