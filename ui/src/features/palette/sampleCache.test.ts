import { describe, expect, test } from 'vitest';
import { ImageSampleCache, sampleSize, type PixelSample } from './sampleCache';

const sample = (n: number): PixelSample => ({ width: 1, height: 1, data: new Uint8ClampedArray([n, n, n, 255]) });

function counting() {
  const fetched: string[] = [];
  const cache = new ImageSampleCache(
    async (url) => {
      fetched.push(url);
      if (url.startsWith('bad')) throw new Error('无法读取原图');
      return sample(fetched.length);
    },
    () => sample(200),
  );
  return { cache, fetched };
}

describe('ImageSampleCache', () => {
  test.each([
    [4000, 3000, 256, 192],
    [3000, 4000, 192, 256],
    [100, 50, 100, 50],
    [1000, 1, 256, 1],
  ])('a %i×%i source is sampled at %i×%i', (w, h, sw, sh) => {
    expect(sampleSize(w, h)).toEqual({ width: sw, height: sh });
  });

  test('the ninth URL drops the least recently used one, which is fetched again', async () => {
    const { cache, fetched } = counting();
    for (let i = 0; i < 8; i++) await cache.get(`u${i}`);
    await cache.get('u0'); // u0 becomes the newest; u1 is now the oldest
    await cache.get('u8');
    expect(cache.has('u0')).toBe(true);
    expect(cache.has('u1')).toBe(false);
    await cache.get('u1');
    expect(fetched).toEqual(['u0', 'u1', 'u2', 'u3', 'u4', 'u5', 'u6', 'u7', 'u8', 'u1']);
  });

  test('two readers of one URL share one fetch', async () => {
    const { cache, fetched } = counting();
    const [a, b] = await Promise.all([cache.get('x'), cache.get('x')]);
    expect(a).toBe(b);
    expect(fetched).toEqual(['x']);
  });

  test('a failure is not kept and the next read retries', async () => {
    const { cache, fetched } = counting();
    await expect(cache.get('bad')).rejects.toThrow('无法读取原图');
    expect(cache.has('bad')).toBe(false);
    await expect(cache.get('bad')).rejects.toThrow();
    expect(fetched).toEqual(['bad', 'bad']);
  });

  test('an offered element is sampled without a fetch; empty sizes and cached URLs are ignored', async () => {
    const { cache, fetched } = counting();
    const el = {} as CanvasImageSource;
    cache.offer('zero', el, 0, 10);
    expect(cache.has('zero')).toBe(false);
    await cache.get('y');
    cache.offer('y', el, 10, 10);
    cache.offer('z', el, 10, 10);
    expect((await cache.get('y')).data[0]).toBe(1);
    expect((await cache.get('z')).data[0]).toBe(200);
    expect(fetched).toEqual(['y']);
  });

  test('an offered image is sampled only once it has decoded, and one that cannot decode is fetched', async () => {
    let drawnDecoded: boolean[] = [];
    let decoded = false;
    let finishDecode = () => {};
    const fetched: string[] = [];
    const cache = new ImageSampleCache(
      async (url) => {
        fetched.push(url);
        return sample(7);
      },
      () => {
        drawnDecoded.push(decoded);
        return sample(decoded ? 200 : 0);
      },
    );
    const img = {
      decode: () =>
        new Promise<void>((resolve) => {
          finishDecode = () => {
            decoded = true;
            resolve();
          };
        }),
    } as unknown as CanvasImageSource;
    cache.offer('slow', img, 10, 10);
    await new Promise((r) => setTimeout(r, 0));
    expect(drawnDecoded).toEqual([]);
    finishDecode();
    expect((await cache.get('slow')).data[0]).toBe(200);
    expect(drawnDecoded).toEqual([true]);

    drawnDecoded = [];
    const broken = { decode: () => Promise.reject(new Error('EncodingError')) } as unknown as CanvasImageSource;
    cache.offer('broken', broken, 10, 10);
    expect((await cache.get('broken')).data[0]).toBe(7);
    expect(drawnDecoded).toEqual([]);
    expect(fetched).toEqual(['broken']);
  });
});
