import { describe, expect, test } from 'vitest';
import { applyFailure, displayedUrl, itemKind, mediaUrls, NO_FAILURES, onLoadError, prefersPreview, trueSize, type SourceFailures } from './media';

const MB = 1024 * 1024;
const urls = mediaUrls('veduvazi://localhost', 'A1', '/libs/x y.library', 42);

test('media URLs carry the encoded root and the preview version', () => {
  expect(urls.full).toBe('veduvazi://localhost/full/A1?library=%2Flibs%2Fx%20y.library');
  expect(urls.preview).toBe('veduvazi://localhost/preview/A1?library=%2Flibs%2Fx%20y.library&v=42');
  expect(mediaUrls('b', 'local', '', 7).preview).toBe('b/preview/local?v=7');
  expect(mediaUrls('b', 'local', '', 7).raster).toBe('b/raster/local');
});

test.each([
  ['MP4', 'video'],
  ['url', 'bookmark'],
  ['pdf', 'pdf'],
  ['glb', 'model'],
  ['psd', 'image'],
  ['', 'image'],
])('%s is a %s', (ext, kind) => expect(itemKind(ext)).toBe(kind));

describe('scaled preview first', () => {
  test.each([
    ['jpg', 6000, 4000, 5 * MB, true],
    ['png', 2000, 1900, 20 * MB, true],
    ['jpg', 3000, 1000, 2 * MB, false],
    ['png', 1600, 1600, 100 * MB, false],
    ['gif', 6000, 4000, 5 * MB, false],
    ['svg', 6000, 4000, 5 * MB, false],
    ['webp', 6000, 4000, 5 * MB, false],
    ['apng', 6000, 4000, 5 * MB, false],
    ['mp4', 6000, 4000, 5 * MB, false],
    ['jpg', 6000, 0, 50 * MB, false],
  ])('%s %dx%d', (ext, width, height, size, expected) => {
    expect(prefersPreview({ ext, width, height, size })).toBe(expected);
  });
});

// Follows the chain of failures from the first shown URL to the failure card.
function chain(item: { ext: string; width: number; height: number; size: number }): string[] {
  let failures: SourceFailures = NO_FAILURES;
  const seen: string[] = [];
  for (let i = 0; i < 5; i++) {
    const url = displayedUrl(urls, item, failures);
    seen.push(url.split('/')[3]);
    const f = onLoadError(url, urls, item.ext);
    if (f.kind === 'final') return [...seen, 'card'];
    failures = applyFailure(failures, f);
  }
  return seen;
}

test.each([
  [{ ext: 'jpg', width: 6000, height: 4000, size: 5 * MB }, ['preview', 'full', 'raster', 'card']],
  [{ ext: 'tif', width: 6000, height: 4000, size: 5 * MB }, ['preview', 'raster', 'card']],
  [{ ext: 'tiff', width: 100, height: 100, size: 1000 }, ['raster', 'card']],
  [{ ext: 'jpg', width: 100, height: 100, size: 1000 }, ['full', 'raster', 'card']],
  [{ ext: 'gif', width: 6000, height: 4000, size: 50 * MB }, ['full', 'card']],
])('load chain of %o', (item, expected) => {
  expect(chain(item)).toEqual(expected);
});

test.each([
  // item, showing preview, natural, true size
  [{ width: 6000, height: 4000 }, true, { width: 1600, height: 1067 }, { width: 6000, height: 4000 }],
  [{ width: 6000, height: 4000 }, true, { width: 1067, height: 1600 }, { width: 4000, height: 6000 }],
  [{ width: 100, height: 50 }, false, { width: 300, height: 150 }, { width: 300, height: 150 }],
  [{ width: 100, height: 50 }, false, null, { width: 100, height: 50 }],
])('true size of %o', (item, preview, natural, expected) => {
  expect(trueSize(item, preview, natural)).toEqual(expected);
});
