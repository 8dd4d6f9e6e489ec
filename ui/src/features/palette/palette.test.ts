import { describe, expect, test } from 'vitest';
import { extractPalette, hexOf, toOklab } from './extract';
import { copyStatus, coverageText, paletteState, rgbText, rgbTooltip, swatchLabel } from './format';

type Px = [number, number, number, number];

// RGBA bytes of the pixels, repeated as asked: [pixel, count] pairs.
function image(...runs: [Px, number][]): Uint8ClampedArray {
  const out: number[] = [];
  for (const [px, n] of runs) for (let i = 0; i < n; i++) out.push(...px);
  return new Uint8ClampedArray(out);
}

describe('extractPalette', () => {
  test.each([
    {
      name: 'two colours give both with their shares, heaviest first',
      rgba: image([[0, 0, 255, 255], 1], [[255, 0, 0, 255], 3]),
      want: [
        { hex: '#FF0000', rgb: [255, 0, 0], coverage: 0.75 },
        { hex: '#0000FF', rgb: [0, 0, 255], coverage: 0.25 },
      ],
    },
    {
      name: 'one colour covers everything',
      rgba: image([[18, 52, 86, 255], 9]),
      want: [{ hex: '#123456', rgb: [18, 52, 86], coverage: 1 }],
    },
    {
      name: 'a half-transparent pixel weighs by its alpha',
      rgba: image([[255, 255, 255, 255], 1], [[0, 0, 0, 128], 1]),
      want: [
        { hex: '#FFFFFF', rgb: [255, 255, 255], coverage: 255 / 383 },
        { hex: '#000000', rgb: [0, 0, 0], coverage: 128 / 383 },
      ],
    },
    {
      name: 'close colours merge into the member nearest their mean',
      rgba: image([[100, 100, 100, 255], 3], [[104, 104, 104, 255], 1]),
      want: [{ hex: '#646464', rgb: [100, 100, 100], coverage: 1 }],
    },
  ])('$name', ({ rgba, want }) => {
    const got = extractPalette(rgba);
    expect(got.map(({ hex, rgb }) => ({ hex, rgb }))).toEqual(want.map(({ hex, rgb }) => ({ hex, rgb })));
    got.forEach((c, i) => expect(c.coverage).toBeCloseTo(want[i].coverage, 12));
  });

  test('transparent pixels give no colours', () => {
    expect(extractPalette(image([[200, 10, 10, 0], 16]))).toEqual([]);
  });

  test('many distinct colours give at most six, each from the image, shares summing to one', () => {
    const hues: Px[] = [
      [255, 0, 0, 255],
      [0, 255, 0, 255],
      [0, 0, 255, 255],
      [255, 255, 0, 255],
      [0, 255, 255, 255],
      [255, 0, 255, 255],
      [0, 0, 0, 255],
      [255, 255, 255, 255],
    ];
    const rgba = image(...hues.map((h, i) => [h, i + 1] as [Px, number]));
    const got = extractPalette(rgba);
    expect(got).toHaveLength(6);
    const present = new Set(hues.map((h) => hexOf(h.slice(0, 3))));
    for (const c of got) expect(present.has(c.hex)).toBe(true);
    expect(got.reduce((s, c) => s + c.coverage, 0)).toBeCloseTo(1, 12);
    for (let i = 1; i < got.length; i++) expect(got[i - 1].coverage).toBeGreaterThanOrEqual(got[i].coverage);
  });

  test('OKLab matches the published white and red points', () => {
    const white = toOklab(255, 255, 255);
    expect(white[0]).toBeCloseTo(1, 4);
    expect(white[1]).toBeCloseTo(0, 4);
    expect(white[2]).toBeCloseTo(0, 4);
    const red = toOklab(255, 0, 0);
    expect(red[0]).toBeCloseTo(0.62796, 4);
    expect(red[1]).toBeCloseTo(0.22486, 4);
    expect(red[2]).toBeCloseTo(0.12585, 4);
  });
});

describe('swatch texts', () => {
  const swatch = { rgb: [255, 128, 0] as [number, number, number], hex: '#FF8000', coverage: 0.123 };
  test.each([
    [1, '100%'],
    [0.123, '12.3%'],
    [0.1234, '12.3%'],
    [0.5, '50%'],
    [0.001, '0.1%'],
    [0.0004, '<0.1%'],
  ])('coverage %s reads %s', (coverage, text) => expect(coverageText(coverage)).toBe(text));

  test('channels, tooltip, label and copy status', () => {
    expect(hexOf([10, 171, 255])).toBe('#0AABFF');
    expect(rgbText(swatch)).toBe('255 / 128 / 0');
    expect(rgbTooltip(swatch)).toBe('RGB 255, 128, 0');
    expect(swatchLabel(swatch)).toBe('复制 #FF8000，RGB 255、128、0，覆盖 12.3%');
    expect(copyStatus('#FF8000', true)).toBe('已复制 #FF8000');
    expect(copyStatus('#FF8000', false)).toBe('无法复制 #FF8000');
  });
});

describe('panel state', () => {
  const red = [{ rgb: [255, 0, 0] as [number, number, number], hex: '#FF0000', coverage: 1 }];
  test.each([
    { name: 'loading, no answer', url: 'a', loading: true, answer: null, want: 'waiting' },
    { name: 'no source', url: undefined, loading: false, answer: null, want: 'unavailable' },
    { name: 'answer for another source', url: 'b', loading: false, answer: { url: 'a', colours: red }, want: 'pending' },
    { name: 'failed request', url: 'a', loading: false, answer: { url: 'a', colours: null }, want: 'unavailable' },
    { name: 'no visible pixels', url: 'a', loading: false, answer: { url: 'a', colours: [] }, want: 'empty' },
    { name: 'colours of this source', url: 'a', loading: false, answer: { url: 'a', colours: red }, want: 'colours' },
  ])('$name', ({ url, loading, answer, want }) => expect(paletteState(url, loading, answer)).toBe(want));
});
